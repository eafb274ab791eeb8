// The router's error hook: an error while loading a screen is printed on the page console; the error
// page then shows the status with the router's own message.
import type { HandleClientError } from '@sveltejs/kit';

export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
