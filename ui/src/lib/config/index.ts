// The core configuration generator and its constants.
export * from './constants';
export * from './generator';
