// What /proc shows of this machine's processes, for tests that check that a step's processes
// are gone (Linux only).
const fs = require('node:fs');

const pids = () => fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name));

// { state, pgrp } of process `pid`, or null when it is gone. The fields after the command
// name, which may itself hold spaces and parentheses.
function statOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], pgrp: Number(fields[2]) };
  } catch (e) {
    return null;
  }
}

// The process groups of the live processes whose command line contains `text`.
function groupsNaming(text) {
  const groups = new Set();
  for (const pid of pids()) {
    let commandLine;
    try {
      commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch (e) {
      continue; // ended meanwhile
    }
    const stat = commandLine.includes(text) ? statOf(pid) : null;
    if (stat && stat.state !== 'Z') groups.add(stat.pgrp);
  }
  return [...groups];
}

// Whether a process of group `pgrp` is still alive (a zombie counts as gone).
const groupAlive = (pgrp) => pids().some((pid) => {
  const stat = statOf(pid);
  return stat !== null && stat.pgrp === pgrp && stat.state !== 'Z';
});

module.exports = { groupsNaming, groupAlive, statOf };
