// The page's toast notifications: plain, success, error, loading and promise toasts, shown in the one
// toast area of the root layout. Screens import `toast` from here.
//
// The area sits at the top centre, 16 px from the edges, newest first with 8 px between toasts; at most
// 20 remain. Default display times: plain 4000 ms, success 2000 ms, error 4000 ms, loading until it is
// replaced; timers pause while the pointer rests on the area; a toast whose time is up fades out and is
// removed 1000 ms later; a toast shown with the id of one already shown replaces it in place.
export { toast, Toaster } from 'svelte-french-toast';
export type { ToastOptions } from 'svelte-french-toast';
