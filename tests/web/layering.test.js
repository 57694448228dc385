// Dependencies point down only. In the companion: the app over obs, the OBS
// parts, over obsconfig and server, which know nothing of each other, over
// base; only base is used by every layer, and every include is spelled from
// the repository's root, so that the layer it reaches is the one it names. On the web side: each package imports only the
// packages below it, code outside the OBS control library and the
// integrations reaches them only through their entry modules, and no panel
// view imports another view.
//
// Each finding names the file, the line and the rule it breaks.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** What each C++ layer may include besides itself. */
const CPP_ALLOWED = Object.freeze({
  base: [],
  obsconfig: ['base'],
  server: ['base'],
  obs: ['base', 'obsconfig', 'server'],
  app: ['base', 'obsconfig', 'server', 'obs'],
});

/** Each part of the web tree with the other parts it may import from. */
const JS_ALLOWED = Object.freeze({
  'web/packages/theme-kit': [],
  'web/packages/obs-control': [],
  'web/packages/integrations': [],
  'web/packages/overlays': ['web/packages/obs-control', 'web/packages/theme-kit'],
  'web/panel': ['web/packages/obs-control', 'web/packages/theme-kit', 'web/packages/integrations'],
});

/** Packages that code outside them imports only through their entry module. */
const ENTRY_MODULES = Object.freeze({
  'web/packages/obs-control': 'web/packages/obs-control/src/index.js',
  'web/packages/integrations': 'web/packages/integrations/src/index.js',
});

const VIEWS = 'web/panel/js/views';
/** Modules in the views folder that are parts of one view, not views: the part and its view. */
const VIEW_PARTS = Object.freeze({
  [`${VIEWS}/outputs.js`]: `${VIEWS}/switcher.js`,
  [`${VIEWS}/source-actions.js`]: `${VIEWS}/sources.js`,
});

/** The part of the web tree a path lies in, or null (the site's own files). */
function jsPart(path) {
  return Object.keys(JS_ALLOWED).find((part) => path === part || path.startsWith(`${part}/`)) ?? null;
}

/** The C++ layer a path of the companion belongs to; null outside it. */
function cppLayer(path) {
  const match = /^companion\/(?:(base|obsconfig|server|obs)\/)?[^/]+$/.exec(path);
  if (!match) return null;
  return match[1] ?? 'app';
}

/** Every match of `pattern` in the text, with its 1-based line number. */
function* matchesWithLines(text, pattern) {
  for (const match of text.matchAll(pattern)) {
    const line = text.slice(0, match.index).split('\n').length;
    yield { match, line };
  }
}

/**
 * The include rules broken by the files.
 * @param {{path: string, text: string}[]} files paths relative to the repository
 * @returns {string[]} one finding per offending line
 */
function cppFindings(files) {
  const findings = [];
  const includers = new Map(); // included path -> [{layer, where}]
  for (const { path, text } of files) {
    const layer = cppLayer(path);
    if (!layer) continue;
    for (const { match, line } of matchesWithLines(text, /^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/gm)) {
      const included = match[1];
      const where = `${path}:${line}: ${match[0].trim()}`;
      if (!included.startsWith('companion/')) {
        findings.push(`${where}: spell the include from the repository's root ("companion/…")`);
        continue;
      }
      const target = cppLayer(included);
      if (!target) continue;
      if (target !== layer && !CPP_ALLOWED[layer].includes(target)) {
        findings.push(`${where}: ${layer} must not include ${target}`);
      }
      if (!includers.has(included)) includers.set(included, []);
      includers.get(included).push({ layer, where });
    }
  }
  const everyLayer = Object.keys(CPP_ALLOWED).filter((layer) => layer !== 'base');
  for (const [included, uses] of includers) {
    if (cppLayer(included) === 'base') continue;
    const layers = new Set(uses.map((use) => use.layer));
    if (everyLayer.every((layer) => layers.has(layer))) {
      for (const { layer, where } of uses) {
        if (layer !== cppLayer(included)) findings.push(`${where}: used by every layer, so it belongs in base`);
      }
    }
  }
  return findings;
}

const IMPORT = /\b(?:import|export)\s+(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g;

/**
 * The rule an import from `path` of `target` breaks, or null.
 * @param {string} path the importing file
 * @param {string} target the imported file, relative to the repository
 */
function brokenImportRule(path, target) {
  const from = jsPart(path);
  const to = jsPart(target);
  if (from && to && from !== to && !JS_ALLOWED[from].includes(to)) return `${from} must not import from ${to}`;
  const entry = to && ENTRY_MODULES[to];
  if (entry && from !== to && target !== entry) return `${to} is imported only through ${entry}`;
  const inViews = (file) => dirname(file) === VIEWS;
  if (inViews(path) && inViews(target) && VIEW_PARTS[target] !== path) return 'a view must not import another view';
  return null;
}

/**
 * The import rules broken by the files.
 * @param {{path: string, text: string}[]} files paths relative to the repository
 * @returns {string[]} one finding per offending line
 */
function jsFindings(files) {
  const findings = [];
  for (const { path, text } of files) {
    for (const { match, line } of matchesWithLines(text, IMPORT)) {
      const specifier = match[1] ?? match[2];
      if (!specifier.startsWith('.') && !specifier.startsWith('/')) continue;
      // A rooted address is the web tree's URL root.
      const target = specifier.startsWith('/')
        ? normalize(join('web', specifier))
        : normalize(join(dirname(path), specifier));
      const broken = brokenImportRule(path, target);
      if (broken) findings.push(`${path}:${line}: ${text.split('\n')[line - 1].trim()}: ${broken}`);
    }
  }
  return findings;
}

/** The files under a folder of the repository whose names match. */
function sources(folder, pattern) {
  return readdirSync(join(ROOT, folder), { recursive: true })
    .map((name) => join(folder, name))
    .filter((path) => pattern.test(path))
    .map((path) => ({ path, text: readFileSync(join(ROOT, path), 'utf8') }));
}

test('the companion includes only downwards, from the root, and only base from every layer', () => {
  const findings = cppFindings(sources('companion', /\.(h|cpp|in)$/));
  assert.deepEqual(findings, [], `\n${findings.join('\n')}`);
});

test('the web packages and the panel import only downwards, through entry modules, and no view another', () => {
  const findings = jsFindings(sources('web', /^web\/(?!panel\/vendor\/).*\.(m?js|html)$/));
  assert.deepEqual(findings, [], `\n${findings.join('\n')}`);
});

test('each broken rule is named with its file and line', () => {
  const cases = [
    {
      name: 'server includes obsconfig',
      files: [{ path: 'companion/server/api.cpp', text: '#include "companion/server/api.h"\n\n#include "companion/obsconfig/env.h"\n' }],
      findings: ['companion/server/api.cpp:3: #include "companion/obsconfig/env.h": server must not include obsconfig'],
    },
    {
      name: 'obsconfig includes the app',
      files: [{ path: 'companion/obsconfig/env.cpp', text: '#include "companion/log.h"\n' }],
      findings: ['companion/obsconfig/env.cpp:1: #include "companion/log.h": obsconfig must not include app'],
    },
    {
      name: 'base includes server',
      files: [{ path: 'companion/base/format.h', text: '#include "companion/server/http.h"\n' }],
      findings: ['companion/base/format.h:1: #include "companion/server/http.h": base must not include server'],
    },
    {
      name: 'the app includes everything below it',
      files: [
        {
          path: 'companion/startup.cpp',
          text: '#include "companion/base/format.h"\n#include "companion/obsconfig/env.h"\n#include "companion/server/routes.h"\n#include "companion/obs/session.h"\n',
        },
      ],
      findings: [],
    },
    {
      name: 'a server header used by every layer',
      files: [
        { path: 'companion/server/a.cpp', text: '#include "companion/server/shared.h"\n' },
        { path: 'companion/obsconfig/b.cpp', text: '#include "companion/server/shared.h"\n' },
        { path: 'companion/obs/c.cpp', text: '#include "companion/server/shared.h"\n' },
        { path: 'companion/d.cpp', text: '#include "companion/server/shared.h"\n' },
      ],
      findings: [
        'companion/obsconfig/b.cpp:1: #include "companion/server/shared.h": obsconfig must not include server',
        'companion/obsconfig/b.cpp:1: #include "companion/server/shared.h": used by every layer, so it belongs in base',
        'companion/obs/c.cpp:1: #include "companion/server/shared.h": used by every layer, so it belongs in base',
        'companion/d.cpp:1: #include "companion/server/shared.h": used by every layer, so it belongs in base',
      ],
    },
    {
      name: 'the OBS parts include the app, and server the OBS parts',
      files: [
        { path: 'companion/obs/host.cpp', text: '#include "companion/obs/host.h"\n#include "companion/log.h"\n' },
        { path: 'companion/server/routes.cpp', text: '#include "companion/obs/login.h"\n' },
      ],
      findings: [
        'companion/obs/host.cpp:2: #include "companion/log.h": obs must not include app',
        'companion/server/routes.cpp:1: #include "companion/obs/login.h": server must not include obs',
      ],
    },
    {
      name: 'includes spelled relative to the including file, which hide the layer they reach',
      files: [
        {
          path: 'companion/server/api.cpp',
          text: '#include "api.h"\n#include "../obsconfig/env.h"\n#include "./json.h"\n#include <boost/json.hpp>\n',
        },
      ],
      findings: [
        'companion/server/api.cpp:1: #include "api.h": spell the include from the repository\'s root ("companion/…")',
        'companion/server/api.cpp:2: #include "../obsconfig/env.h": spell the include from the repository\'s root ("companion/…")',
        'companion/server/api.cpp:3: #include "./json.h": spell the include from the repository\'s root ("companion/…")',
      ],
    },
  ];
  for (const { name, files, findings } of cases) assert.deepEqual(cppFindings(files), findings, name);

  const jsCases = [
    {
      name: 'the library imports the panel',
      files: [
        {
          path: 'web/packages/obs-control/src/mock/requests.js',
          text: "import { h } from '../../../../panel/js/dom.js';\nexport { ok } from './ok.js';\n",
        },
      ],
      findings: [
        "web/packages/obs-control/src/mock/requests.js:1: import { h } from '../../../../panel/js/dom.js';: web/packages/obs-control must not import from web/panel",
      ],
    },
    {
      name: 'the theme kit imports the library, over lines and by its URL',
      files: [
        {
          path: 'web/packages/theme-kit/theme.js',
          text: "import {\n  ObsClient,\n} from '../obs-control/src/index.js';\nconst m = import('/packages/obs-control/src/index.js');\n",
        },
      ],
      findings: [
        'web/packages/theme-kit/theme.js:1: import {: web/packages/theme-kit must not import from web/packages/obs-control',
        "web/packages/theme-kit/theme.js:4: const m = import('/packages/obs-control/src/index.js');: web/packages/theme-kit must not import from web/packages/obs-control",
      ],
    },
    {
      name: 'the overlay page imports the integrations',
      files: [{ path: 'web/packages/overlays/index.html', text: "<script type=module>import '../integrations/src/index.js';</script>\n" }],
      findings: [
        "web/packages/overlays/index.html:1: <script type=module>import '../integrations/src/index.js';</script>: web/packages/overlays must not import from web/packages/integrations",
      ],
    },
    {
      name: 'the panel reaches past the entry modules',
      files: [
        {
          path: 'web/panel/js/views/audio.js',
          text: "import { ObsStudio } from '../../../packages/obs-control/src/studio.js';\nimport { maskKey } from '/packages/integrations/src/destinations.js';\n",
        },
      ],
      findings: [
        "web/panel/js/views/audio.js:1: import { ObsStudio } from '../../../packages/obs-control/src/studio.js';: web/packages/obs-control is imported only through web/packages/obs-control/src/index.js",
        "web/panel/js/views/audio.js:2: import { maskKey } from '/packages/integrations/src/destinations.js';: web/packages/integrations is imported only through web/packages/integrations/src/index.js",
      ],
    },
    {
      name: 'a view imports another view, or a part of a view it is not',
      files: [
        { path: 'web/panel/js/views/sources.js', text: "import { DEVICE_PROPERTY } from './audio.js';\n" },
        { path: 'web/panel/js/views/titles.js', text: "import { mountOutputs } from './outputs.js';\n" },
      ],
      findings: [
        "web/panel/js/views/sources.js:1: import { DEVICE_PROPERTY } from './audio.js';: a view must not import another view",
        "web/panel/js/views/titles.js:1: import { mountOutputs } from './outputs.js';: a view must not import another view",
      ],
    },
    {
      name: 'what the layout allows: the panel on every package, a view on its part and on shared modules, the library on itself',
      files: [
        {
          path: 'web/panel/js/views/switcher.js',
          text: "import { mountOutputs } from './outputs.js';\nimport { h } from '../dom.js';\nimport { t } from '../../../packages/theme-kit/theme.js';\n",
        },
        {
          path: 'web/panel/js/connection.js',
          text: "import { ObsClient } from '../../packages/obs-control/src/index.js';\nimport { storage } from '../../packages/theme-kit/storage.js';\n",
        },
        { path: 'web/packages/obs-control/src/studio.js', text: "import { pickInputKind } from './platform.js';\n" },
        { path: 'web/index.html', text: "<script type=module>import './panel/js/dom.js';</script>\n" },
      ],
      findings: [],
    },
  ];
  for (const { name, files, findings } of jsCases) assert.deepEqual(jsFindings(files), findings, name);
});
