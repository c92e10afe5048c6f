// The dashboard page: fetches /api/state every few seconds and builds the
// views with DOM calls.  Every value from the cluster goes into the page as
// text (textContent, setAttribute), never as markup; the lock graph is the
// server's SVG, parsed as XML and imported node by node.
'use strict';

const $ = (id) => document.getElementById(id);
let refreshSeconds = 5;
let timer = null;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(c == null ? '' : String(c)));
  return e;
}

function rowsOf(answer) {
  if (!answer || !answer.ok) return [];
  return answer.rows.map((r) => Object.fromEntries(answer.columns.map((c, i) => [c, r[i]])));
}

function problem(target, answer) {
  if (answer && !answer.ok) target.append(el('p', { class: 'error' }, answer.error));
}

function table(columns, rows, rowAttrs) {
  const t = el('table');
  // A column name may break after each '_' (ROOT_JOBNAME).
  t.append(el('tr', {}, ...columns.map((c) => el('th', {}, String(c).replace(/_/g, '_\u200b')))));
  rows.forEach((r, n) => {
    const cells = columns.map((c, i) => {
      const v = Array.isArray(r) ? r[i] : r[c];
      return el('td', typeof v === 'number' ? { class: 'num' } : {}, v);
    });
    t.append(el('tr', rowAttrs ? rowAttrs(r, n) : {}, ...cells));
  });
  return t;
}

function bar(fraction) {
  const fill = el('div', { class: 'fill' });
  fill.style.width = (Math.max(0, Math.min(1, fraction)) * 100).toFixed(1) + '%';
  return el('div', { class: 'track' }, fill);
}

function renderStatus(answer) {
  const groups = $('groups'), subsystems = $('subsystems');
  groups.replaceChildren();
  subsystems.replaceChildren();
  problem(groups, answer);
  const rows = rowsOf(answer);
  const badge = (r) => el('span', { class: 'badge' }, r.STATUS);
  const g = rows.filter((r) => r.KIND !== 'TXM');
  const s = rows.filter((r) => r.KIND === 'TXM');
  const gt = table(['KIND', 'GROUP', 'SYSNEXA', 'STATUS', 'MEMBERS', 'SINCE'],
    g.map((r) => [r.KIND, r.NAME, r.SYSNEXA, badge(r), r.MEMBERS, r.TIME]),
    (r, n) => ({ class: 'group' + (g[n].STATUS === 'ONLINE' ? '' : ' offline'), 'data-name': g[n].NAME }));
  groups.append(g.length ? gt : el('p', { class: 'muted' }, 'no groups'));
  const st = table(['TXMID', 'HOSID', 'SYSNEXA', 'STATUS', 'DSGROUP', 'SQGROUP', 'SHARED QUEUES', 'LAST SEEN'],
    s.map((r) => [r.TXMID || r.NAME, r.HOSID, r.SYSNEXA, badge(r), r.DSGROUP, r.SQGROUP,
      r.CSQACTIV === 'A' ? 'active' : 'inactive', r.TIME]),
    (r, n) => ({ class: 'subsystem' + (s[n].STATUS === 'ONLINE' ? '' : ' offline'), 'data-name': s[n].NAME }));
  subsystems.append(s.length ? st : el('p', { class: 'muted' }, 'no subsystems'));
}

function renderQueues(answer) {
  const box = $('queues');
  box.replaceChildren();
  problem(box, answer);
  const rows = rowsOf(answer);
  const max = Math.max(1, ...rows.map((r) => r.DEPTH || 0));
  let group = null;
  for (const r of rows) {
    if (group !== r.GRP + ' ' + r.SYSNEXA) {
      group = r.GRP + ' ' + r.SYSNEXA;
      box.append(el('h3', { class: 'qgroup', 'data-group': r.GRP }, r.GRP + ' (' + r.SYSNEXA + ')'));
      box.append(el('div', { class: 'barrow muted' }, el('span', {}, 'queue type'), el('span', {}, 'depth'),
        el('span', {}, ''), el('span', {}, 'oldest message')));
    }
    box.append(el('div', { class: 'barrow qbar', 'data-group': r.GRP, 'data-kind': r.KIND, 'data-qtype': r.QTYPE,
      'data-depth': r.DEPTH },
      el('span', {}, r.KIND + ' type ' + r.QTYPE), bar((r.DEPTH || 0) / max), el('span', { class: 'num' }, r.DEPTH),
      el('span', { class: 'muted' }, r.OLDEST ? r.OLDEST.slice(0, 19) : '')));
  }
  if (!rows.length && answer && answer.ok) box.append(el('p', { class: 'muted' }, 'no queues'));
}

function renderCf(answer) {
  const box = $('cf');
  box.replaceChildren();
  problem(box, answer);
  const measures = [['elements', 'ELEMENTS_USED', 'ELEMENTS'], ['entries', 'ENTRIES_USED', 'ENTRIES'],
    ['lock entries', 'LOCKS_USED', 'LOCKS']];
  let group = null, t = null;
  for (const r of rowsOf(answer)) {
    if (group !== r.GRP + ' ' + r.SYSNEXA) {
      group = r.GRP + ' ' + r.SYSNEXA;
      box.append(el('h3', { class: 'cfgroup', 'data-group': r.GRP }, r.GRP + ' (' + r.GROUPTYP + ', ' + r.SYSNEXA + ')'));
      t = el('table', { class: 'cf' }, el('tr', {}, el('th', {}, 'STRUCTURE'), el('th', {}, 'TYPE'), el('th', {}, 'CF'),
        ...measures.map(([what]) => el('th', {}, what.toUpperCase()))));
      box.append(t);
    }
    const cells = measures.map(([what, u, a]) => {
      const used = r[u], alloc = r[a];
      if (!alloc) return el('td', { class: 'muted' }, '-');
      const f = used / alloc;
      return el('td', {}, el('div', { class: 'cfbar' + (f >= 0.9 ? ' full' : f >= 0.7 ? ' high' : ''),
        'data-group': r.GRP, 'data-structure': r.STRUCTURE, 'data-measure': what, 'data-used': used,
        'data-allocated': alloc, title: used + ' of ' + alloc },
        bar(f), el('span', { class: 'pct' }, (f * 100).toFixed(0) + '%')));
    });
    t.append(el('tr', { class: 'structure' }, el('td', {}, r.STRUCTURE), el('td', {}, r.TYPE), el('td', {}, r.CFNAME),
      ...cells));
  }
}

function renderLocks(state) {
  const box = $('lockgraph'), note = $('graph-note'), chains = $('chains');
  box.replaceChildren();
  note.replaceChildren();
  chains.replaceChildren();
  problem(note, state.views.locks);
  const g = state.graph;
  if (g.svg) {
    const doc = new DOMParser().parseFromString(g.svg, 'image/svg+xml');
    if (doc.getElementsByTagName('parsererror').length) {
      note.append(el('p', { class: 'error' }, 'the graph could not be read'));
    } else {
      const svg = document.importNode(doc.documentElement, true);
      box.append(svg);
    }
  } else if (g.error) {
    note.append(el('p', { class: 'error' }, g.error));
  } else if (state.views.locks && state.views.locks.ok) {
    note.append(el('p', { class: 'muted' }, 'no lock conflicts'));
  }
  if (g.edges)
    note.append(el('p', { class: 'muted' }, g.nodes + ' transactions, ' + g.edges + ' waits, ' + g.roots +
      ' root blockers, ' + g.cycleNodes + ' on cycles' + (g.omitted ? '; ' + g.omitted + ' more waits not drawn' : '')));
  const c = state.views.chains;
  problem(chains, c);
  if (c && c.ok && c.rows.length) chains.append(table(c.columns, c.rows, (r) => ({ class: 'chain' })));
}

function renderAbsent(state) {
  const box = $('absent');
  box.replaceChildren();
  if (state.absentError) box.append(el('p', { class: 'error' }, state.absentError));
  const rows = state.absent || [];
  if (rows.length)
    box.append(table(['AGENT', 'REAL NODES', 'REASON', 'SINCE', 'LAST FAILURE'],
      rows.map((a) => [a.agent, a.realNodes.join(', '), a.reason, a.since || 'not known', a.lastFailure || 'none seen']),
      (r, n) => ({ class: 'absent offline', 'data-node': rows[n].agent })));
  else if (!state.absentError) box.append(el('p', { class: 'muted' }, 'every agent is on line'));
}

function renderLog(state) {
  const failed = $('failed-agents'), warnings = $('warnings'), requests = $('requests');
  failed.replaceChildren();
  warnings.replaceChildren();
  requests.replaceChildren();
  if (state.failedAgents.length) {
    failed.append(el('strong', { class: 'error' }, 'Failed agents: '));
    const list = el('ul', { class: 'failed' });
    for (const a of state.failedAgents) list.append(el('li', { 'data-node': a }, a));
    failed.append(list);
  }
  for (const w of state.warnings) warnings.append(el('li', {}, w.view + ': ' + w.table + ': ' + w.text));
  for (const r of state.requests) requests.append(el('li', { class: 'muted' }, r.view + ': ' + r.line));
  if (!state.warnings.length) warnings.append(el('li', { class: 'muted' }, 'no warnings'));
}

// Each panel notes whether its content fits its width (data-fits, and by
// how many pixels it runs over), so that a layout that cuts a panel's last
// columns shows in the DOM, where the browser test reads it.
function markFit() {
  for (const s of document.querySelectorAll('main > section')) {
    const over = Math.max(0, s.scrollWidth - s.clientWidth);
    s.dataset.fits = over > 0 ? 'no' : 'yes';
    s.dataset.overflow = String(over);
    s.dataset.width = String(s.clientWidth);
  }
}

// The server's own address: a page opened as https://user:password@host/
// has a base URL with credentials, against which fetch() refuses relative
// URLs; the browser sends the login it used for the page by itself.
function api(path) {
  return location.origin + path;
}

async function refresh() {
  clearTimeout(timer);
  try {
    const res = await fetch(api('/api/state'), { cache: 'no-store' });
    const state = await res.json();
    refreshSeconds = state.refresh || refreshSeconds;
    $('cluster').textContent = state.cluster;
    $('generated').textContent = 'refreshed ' + state.generated + ' in ' + Math.round(state.ms) + ' ms';
    renderStatus(state.views.status);
    renderQueues(state.views.queues);
    renderCf(state.views.cf);
    renderLocks(state);
    renderAbsent(state);
    renderLog(state);
    markFit();
    document.body.dataset.state = 'ready';
  } catch (e) {
    $('status-line').textContent = 'refresh failed: ' + e;
  }
  timer = setTimeout(refresh, refreshSeconds * 1000);
}

async function post(path, body) {
  const res = await fetch(api(path), { method: 'POST', body, headers: { 'X-QEL-Dashboard': '1', 'Content-Type': 'text/plain' } });
  return res.json();
}

async function heartbeat() {
  const button = $('heartbeat');
  button.disabled = true;
  $('status-line').textContent = 'heartbeat running';
  try {
    const r = await post('/api/heartbeat', '');
    $('status-line').textContent = 'heartbeat: ' + r.agents.length + ' agents checked in' +
      (r.unreachable.length ? ', unreachable: ' + r.unreachable.join(', ') : '') +
      (r.ok ? '' : ' (failed: ' + [r.checkin, r.error, ...r.nodeStatusFailures].filter((x) => x).join('; ') + ')');
  } catch (e) {
    $('status-line').textContent = 'heartbeat failed: ' + e;
  }
  button.disabled = false;
  refresh();
}

async function runSql() {
  const result = $('sql-result'), error = $('sql-error'), warnings = $('sql-warnings'), note = $('sql-note');
  result.replaceChildren();
  error.replaceChildren();
  warnings.replaceChildren();
  note.textContent = 'running';
  try {
    const a = await post('/api/sql', $('sql-text').value);
    if (!a.ok) {
      error.append(el('p', { class: 'error' }, a.error));
      note.textContent = '';
    } else {
      result.append(table(a.columns, a.rows));
      note.textContent = a.rows.length + ' rows' + (a.truncated ? ' (the first ' + a.rows.length + ' only)' : '') +
        ' in ' + Math.round(a.ms) + ' ms';
    }
    for (const w of a.warnings || []) warnings.append(el('li', {}, w.table + ': ' + w.text));
  } catch (e) {
    error.append(el('p', { class: 'error' }, String(e)));
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('heartbeat').addEventListener('click', heartbeat);
  $('sql-run').addEventListener('click', runSql);
  // A link can carry a statement for the SQL box: #sql=SELECT...
  const m = /^#sql=(.*)$/s.exec(location.hash);
  if (m) {
    $('sql-text').value = decodeURIComponent(m[1]);
    runSql();
  }
  refresh();
});
