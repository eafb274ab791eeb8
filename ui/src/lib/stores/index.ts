// The page's shared stores, one module for each thing they hold.
//
// Importing this module starts them, before any screen exists: the connect events are followed first,
// then the settings record loads. Their stores and listeners live as long as the page. Svelte's
// writable stores give the notification rules the screens rely on: a text, number or boolean equal to
// the held one notifies nobody, an object or a list always notifies, even when it is the very object
// already held.
export * from './connected';
export * from './profiles';
export * from './menu';
export * from './logger';
export * from './settings';
export * from './updateProgress';
export * from './coreLog';
