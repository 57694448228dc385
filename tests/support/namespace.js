// Scenarios that run in a network namespace of the test's own
// (`unshare -rn`), where they may add addresses or drop packets on loopback
// without touching anything outside. A scenario prints its report as one
// JSON line at the end.
//
//   const skip = namespaceWorks(['ip', 'addr', 'add', '10.77.0.9/32', 'dev', 'lo']) ? false : 'no namespaces';
//   const report = await runInNamespace(scenarioPath, 50000);

import { execFileSync, spawn } from 'node:child_process';

/** True when `command` runs inside a fresh user and network namespace here. */
export function namespaceWorks(command) {
  try {
    execFileSync('unshare', ['-rn', ...command], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * Runs the scenario script with node in a namespace of its own, killed after
 * `killAfterMs`. Resolves with its last line of output, parsed.
 * @param {string} script
 * @param {number} killAfterMs
 */
export function runInNamespace(script, killAfterMs) {
  return new Promise((resolve, reject) => {
    const child = spawn('unshare', ['-rn', process.execPath, script], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (code !== 0) return reject(new Error(`the scenario ended (${code ?? signal}):\n${stderr}`));
      resolve(JSON.parse(stdout.trim().split('\n').at(-1)));
    });
  });
}
