// The maker's messenger links, set once here for the whole page build: the news channel behind the
// logo, the support bot behind the headset button, and the bot that hands out server links on the
// welcome page with the handle shown as its link text.
export const NEWS_CHANNEL_URL = 'https://orvane.invalid/news';
export const SUPPORT_BOT_URL = 'https://orvane.invalid/support_bot?start=app';
export const SERVER_BOT_URL = 'https://orvane.invalid/servers_bot';
export const SERVER_BOT_HANDLE = '@orvane_servers_bot';
