// Scenarios that run in a network namespace of the test's own
// (`unshare -rn`), where they may add addresses or drop packets on loopback
// without touching anything outside, or in a PID namespace of their own,
// where the OBS a companion starts meets no other. A scenario prints its
// report as one JSON line at the end.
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

// A PID namespace alone still shares the network namespace, and with it
// what OBS uses to find another copy of itself running: so the namespace
// has a loopback of its own too.
const PID_NAMESPACE = ['--pid', '--fork', '--mount-proc', '--kill-child', '--net', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"'];

/** True when a PID and network namespace of its own, with its own /proc and loopback, can be made here. */
export function pidNamespaceWorks() {
  try {
    execFileSync('unshare', [...PID_NAMESPACE, 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * Runs the scenario script with node in a PID namespace of its own
 * (`unshare --pid --fork --mount-proc`), with a loopback of its own, where
 * `pgrep` and OBS see only the programs the scenario starts, killed after
 * `killAfterMs`. Everything in it ends with it. Resolves with its last line
 * of output, parsed.
 * @param {string} script
 * @param {number} killAfterMs
 */
export function runInPidNamespace(script, killAfterMs) {
  return new Promise((resolve, reject) => {
    const child = spawn('unshare', [...PID_NAMESPACE, process.execPath, script], { stdio: ['ignore', 'pipe', 'pipe'], env: process.env });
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
