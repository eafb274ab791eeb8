// The automatic update check at page start. The update flow itself (check, the update screen, download
// and install) is not built yet: until it is, the start-up's check does nothing.
export async function autoCheckForUpdates(): Promise<void> {}
