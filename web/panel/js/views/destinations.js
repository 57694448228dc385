// @ts-check
// The Destinations tab: where OBS streams to, and a way to change it. The
// user picks a service, the server is filled in where the platform has a
// fixed one, they paste the key, and the view saves both as OBS's custom RTMP
// destination. For YouTube it can do the whole job: sign in with Google,
// create an unlisted live event and put its server and key into OBS.
//
// OBS is read only when the view is refreshed (mount, after a save, after a
// YouTube event): the view subscribes to no OBS events.

import {
  DESTINATIONS,
  YouTubeLive,
  checkStreamKey,
  detectDestination,
  findDestination,
  maskKey,
  requestGoogleAccessToken,
  validateServer,
} from '../../../packages/integrations/src/index.js';
import { StoredKey, readStored, writeStored } from '../../../packages/theme-kit/storage.js';
import { attempt, clear, field, h, isBusy, toast, whileBusy } from '../dom.js';

const READY_TOAST_MS = 9000;
// The user guides of docs/, which the companion serves at /docs/.
const GUIDES = '../docs/';

/**
 * Builds the Destinations view in `root` (the tab panel `#tab-destinations`).
 * @param {{studio: import('../../../packages/obs-control/src/index.js').ObsStudio,
 *   state: import('../../../packages/obs-control/src/index.js').StudioState}} ctx
 * @param {HTMLElement} root
 * @returns {{refresh: () => Promise<void>, destroy: () => void}}
 */
export function mountDestinations(ctx, root) {
  let destroyed = false;

  const current = h('div', { id: 'dest-current', class: 'row' });
  const preset = h(
    'select',
    { id: 'dest-preset', class: 'n-select', onchange: () => syncPreset({ fillServer: true }) },
    DESTINATIONS.map((destination) => h('option', { value: destination.id }, destination.name)),
  );
  const server = h('input', {
    id: 'dest-server',
    class: 'n-input',
    type: 'text',
    placeholder: 'rtmp://…',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const key = h('input', { id: 'dest-key', class: 'n-input', type: 'password', placeholder: 'Stream key', autocomplete: 'off' });
  const saveButton = h('button', { id: 'btn-dest-save', class: 'n-btn n-btn--primary', type: 'submit' }, 'Save to OBS');
  const help = h('p', { id: 'dest-help', class: 'dim view-note' });
  const helpLink = h('a', { id: 'dest-help-link', target: '_blank', rel: 'noopener noreferrer', href: '#' });
  const signInButton = h('button', { id: 'btn-yt-signin', class: 'n-btn', type: 'button', onclick: () => createYouTubeEvent() }, 'Sign in with Google');
  const youtubeBox = h(
    'div',
    { id: 'yt-box', class: 'rows' },
    h('div', { class: 'row' }, h('span', { class: 'grow' }, '▶️ Create a YouTube live event and fill in the key for me'), signInButton),
    h(
      'p',
      { class: 'dim' },
      'Needs a Google OAuth client ID in Settings (see ',
      guideLink('INTEGRATIONS.md', 'how to make one'),
      '). Without it, copy the key from YouTube Studio.',
    ),
  );

  root.append(
    h('h3', { class: 'view-heading' }, 'Streaming to'),
    current,
    h('h3', { class: 'view-heading' }, 'Change destination'),
    h(
      'form',
      { class: 'form', onsubmit: (event) => { event.preventDefault(); save(); } },
      field('Service', preset),
      field('Server', server),
      field('Stream key', key),
      h('div', { class: 'btns' }, saveButton),
    ),
    help,
    helpLink,
    youtubeBox,
    h(
      'p',
      { class: 'dim view-note' },
      'Want to stream to several places at once? See ',
      guideLink('MULTISTREAM.md', 'the guide to streaming to several places'),
      ' — it is planned for the next version.',
    ),
  );
  syncPreset({ fillServer: false });

  /**
   * Makes the form follow the menu. Only a change of the menu by the user
   * fills in a stock server: a refresh keeps what OBS holds (a backup or
   * rtmps address of the same platform is still that platform).
   */
  function syncPreset({ fillServer }) {
    const record = findDestination(preset.value) ?? findDestination('custom');
    if (fillServer) {
      if (record.server) server.value = record.server;
      else if (isCatalogueServer(server.value)) server.value = '';
    }
    help.textContent = record.keyHelp;
    if (record.keyHelpUrl) {
      helpLink.textContent = `Open ${record.name} ↗`;
      helpLink.href = record.keyHelpUrl;
      helpLink.hidden = false;
    } else {
      helpLink.textContent = '';
      helpLink.href = '#';
      helpLink.hidden = true;
    }
    youtubeBox.hidden = record.id !== 'youtube';
  }

  async function refresh() {
    const destination = await ctx.studio.streamDestination();
    if (destroyed) return;
    const custom = destination.type === 'rtmp_custom';
    const matching = custom ? detectDestination(destination.server) : 'custom';
    clear(current).append(h('span', { class: 'grow' }, describe(destination, matching)));
    if (destination.key) current.append(h('span', { class: 'dim' }, `key ${maskKey(destination.key)}`));
    preset.value = matching;
    if (destination.server) server.value = destination.server;
    syncPreset({ fillServer: false });
  }

  async function save() {
    if (isBusy(saveButton)) return;
    const problem = validateServer(server.value);
    if (problem) {
      toast(problem, 'error');
      return;
    }
    const { key: streamKey, problem: keyProblem, spacesRemoved } = checkStreamKey(preset.value, key.value);
    if (keyProblem) {
      toast(keyProblem, 'error');
      return;
    }
    if (!streamKey && preset.value !== 'custom') {
      toast('Please paste the stream key.', 'error');
      return;
    }
    // The field shows what goes to OBS, and the user is told it changed.
    if (spacesRemoved && streamKey) {
      key.value = streamKey;
      toast('Spaces were taken out of the stream key: stream keys have none.');
    }
    const saved = await whileBusy(saveButton, () =>
      attempt(async () => {
        await ctx.studio.setStreamDestination(server.value.trim(), streamKey);
        return true; // OBS answers this request without data
      }, 'Destination saved in OBS'),
    );
    if (destroyed) return;
    if (saved === undefined) return;
    key.value = '';
    await refreshQuietly();
  }

  async function createYouTubeEvent() {
    const clientId = readStored(StoredKey.googleClientId).trim();
    if (!clientId) {
      toast('Add your Google OAuth client ID in Settings first.', 'error');
      return;
    }
    if (isBusy(signInButton)) return;
    const title = window.prompt('Title for the YouTube live event', 'Live with Nuvra')?.trim();
    if (!title) return;
    // A second click while Google's window is open would create a second event.
    await whileBusy(signInButton, () =>
      attempt(async () => {
        const token = await requestGoogleAccessToken(clientId);
        const event = await new YouTubeLive(token).createEvent({ title, privacy: 'unlisted' });
        await ctx.studio.setStreamDestination(event.server, event.key);
        writeStored(StoredKey.lastWatchUrl, event.watchUrl);
        toast(`YouTube event ready (unlisted). Watch link: ${event.watchUrl}`, 'info', READY_TOAST_MS);
        refreshQuietly();
        return event;
      }),
    );
  }

  // After the user's own action the toast has told them what happened; a
  // failed re-read of OBS only leaves the row as it was.
  function refreshQuietly() {
    return refresh().catch(() => {});
  }

  // Each OBS profile keeps its own destination.
  const offProfile = ctx.state.on('profile', refreshQuietly);

  return {
    refresh,
    destroy() {
      destroyed = true;
      offProfile();
      clear(root);
    },
  };
}

/**
 * A link to one of the user guides, which the companion serves beside the
 * panel, opened in a new tab so the panel stays as it was.
 */
function guideLink(name, text) {
  return h('a', { href: `${GUIDES}${name}`, target: '_blank', rel: 'noopener noreferrer' }, `${text} ↗`);
}

/**
 * The current-destination text for what OBS holds, named as the user knows
 * it: OBS's service list ("rtmp_common") keeps the service's own name, and
 * OBS 30's WHIP output is a WHIP server.
 */
function describe({ type, server, service }, matching) {
  if (type === 'rtmp_common') return service ? `${service} (chosen in OBS's own settings)` : 'Not set yet';
  if (type === 'whip_custom') return server ? `WHIP server · ${server} (set in OBS's own settings)` : 'Not set yet';
  if (type !== 'rtmp_custom') return "A stream service set in OBS's own settings";
  if (!server) return 'Not set yet';
  return `${findDestination(matching).name} · ${server}`;
}

/** Whether an address is one the catalogue filled in (not one the user typed). */
function isCatalogueServer(address) {
  const detected = findDestination(detectDestination(address));
  return Boolean(address) && (address === detected.server || address === detected.backupServer);
}
