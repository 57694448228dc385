// @ts-check
// Entry point of @nuvra/integrations: the only module that code outside the
// package imports.

export { DESTINATIONS, findDestination, detectDestination, validateServer, maskKey, checkStreamKey } from './destinations.js';
export { inviteMessage, gmailComposeUrl, mailtoUrl, googleCalendarUrl } from './google.js';
export { YOUTUBE_SCOPE, requestGoogleAccessToken, YouTubeLive, watchUrl } from './youtube.js';
