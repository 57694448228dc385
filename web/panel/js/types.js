// @ts-check
/**
 * The shapes the panel's page modules and views share, for the type checker
 * only: nothing here runs.
 *
 * @typedef {import('../../packages/obs-control/src/index.js').ObsClient & {stopReconnecting: () => void}} PageClient
 *   a client that `connectObs` keeps reconnecting
 * @typedef {{host?: string, port?: string|number, path?: string, password?: string, source?: string, demo?: boolean}} ConnectionRecord
 *   `path` is "/obs" through the companion's relay; `source` says where the record came from
 * @typedef {{client: PageClient, studio: import('../../packages/obs-control/src/index.js').ObsStudio,
 *   state: import('../../packages/obs-control/src/index.js').StudioState,
 *   health?: import('../../packages/obs-control/src/index.js').StudioHealth, demo: boolean, conn: ConnectionRecord,
 *   selectTab: (name: string) => void}} ViewContext
 *   what every view of one connection gets; `state` is what OBS holds, fed by its events; `health` its
 *   figures over the last minutes, read while a page shows them
 * @typedef {{refresh?: () => Promise<void>, onTheme?: () => void, onTabShown?: (name: string) => void, destroy: () => void,
 *   [debug: string]: unknown}} View
 *   what a mounted view offers its page; `destroy` undoes everything the view started; a view may
 *   show more of itself for debugging from the console
 */

export {};
