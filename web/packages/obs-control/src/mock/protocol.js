// @ts-check
// The obs-websocket 5 numbers the pretend OBS speaks. It carries its own copy,
// as OBS does: it must not lean on the client it stands in for.

/** The version the pretend OBS gives in Hello and GetVersion. */
export const HELLO_VERSION = '5.5.2-mock';

/** Message kinds, the `op` of every frame. */
export const OpCode = Object.freeze({
  Hello: 0,
  Identify: 1,
  Identified: 2,
  Reidentify: 3,
  Event: 5,
  Request: 6,
  RequestResponse: 7,
  RequestBatch: 8,
  RequestBatchResponse: 9,
});

/** Event categories: the subscription bit each event needs, also sent as its `eventIntent`. */
export const Category = Object.freeze({
  General: 1,
  Scenes: 4,
  Inputs: 8,
  Transitions: 16,
  Outputs: 64,
  SceneItems: 128,
  Ui: 1024,
  InputVolumeMeters: 65536,
});

/** The close codes the pretend OBS ends a session with. */
export const CloseCode = Object.freeze({
  NotIdentified: 4007,
  AuthenticationFailed: 4009,
});
