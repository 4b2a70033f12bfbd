// Velmora助手's web console: signs in with the service token, then reads and
// steers the service through its /api endpoints with the session cookie and
// the session's CSRF token. Everything is drawn with textContent: offers and
// group names come from outside.
'use strict';

const POLL_MS = 2000;      // counters, log and the open page
const STATS_MS = 10000;    // today's totals from the statistics
const PAGE_ROWS = 50;

let csrf = '';
let timers = [];
let logAfter = 0;
let queueOffset = 0;
let monitorOffset = 0;
const charts = {};
window.velmoraCharts = charts;  // the browser tests look at them

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function notice(text) {
  const n = $('notice');
  n.textContent = text;
  n.hidden = !text;
  if (text) setTimeout(() => { if (n.textContent === text) n.hidden = true; }, 5000);
}

class SignedOut extends Error {}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (method !== 'GET') options.headers['X-CSRF-Token'] = csrf;
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const r = await fetch(path, options);
  if (r.status === 401) { showSignIn(); throw new SignedOut(); }
  let data = {};
  try { data = await r.json(); } catch (e) { data = {}; }
  if (!r.ok) throw new Error(data.error || ('HTTP ' + r.status));
  return data;
}

// A button's action, with its error shown.
function act(promise) {
  return promise.catch((e) => { if (!(e instanceof SignedOut)) notice('操作失败：' + e.message); });
}

// ---- sign-in -------------------------------------------------------------

function showSignIn() {
  timers.forEach(clearInterval);
  timers = [];
  $('app').hidden = true;
  $('signin').hidden = false;
  $('token').focus();
}

async function signIn(event) {
  event.preventDefault();
  const error = $('signin-error');
  error.textContent = '';
  const r = await fetch('/console/signin', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: $('token').value.trim() }),
  });
  if (r.status === 429) { error.textContent = '尝试次数过多，请一分钟后再试。'; return; }
  if (!r.ok) { error.textContent = '令牌不正确。'; return; }
  csrf = (await r.json()).csrf;
  $('token').value = '';
  start();
}

async function signOut() {
  await act(api('POST', '/console/signout'));
  csrf = '';
  showSignIn();
}

// ---- pages -----------------------------------------------------------------

const pages = ['overview', 'queue', 'groups', 'monitor', 'sources', 'log', 'stats'];

function currentPage() {
  const name = location.hash.replace('#', '');
  return pages.includes(name) ? name : 'overview';
}

function showPage() {
  const page = currentPage();
  for (const p of pages) $('page-' + p).hidden = p !== page;
  for (const a of document.querySelectorAll('#menu a'))
    a.classList.toggle('current', a.dataset.page === page);
  $('menu').classList.remove('open');
  $('menu-toggle').setAttribute('aria-expanded', 'false');
  refreshPage();
}

function refreshPage() {
  const page = currentPage();
  const quiet = (p) => act(p);
  if (page === 'queue') quiet(loadQueue());
  else if (page === 'groups') quiet(loadGroups());
  else if (page === 'monitor') quiet(loadMonitor());
  else if (page === 'sources') quiet(loadSources());
  else if (page === 'stats') quiet(loadStats());
}

// ---- 概览 -------------------------------------------------------------------

const LOGIN = { logged_in: '已登录', logging_in: '登录中…', logged_out: '未登录', failed: '登录失败' };
const SENDING = { idle: '未发送', sending: '发送中', paused: '已暂停', scheduled: '等待定时' };

async function loadStatus() {
  const s = await api('GET', '/api/status');
  $('ov-login').textContent = LOGIN[s.login.state] || s.login.state;
  $('ov-account').textContent = s.login.account ? '账号：' + s.login.account : '';
  $('ov-sending').textContent = SENDING[s.sending.state] || s.sending.state;
  $('ov-onebot').textContent = s.onebot.mode === 'off' ? '未设置'
    : (s.onebot.state === 'connected' ? '已连接' : '未连接');
  $('ov-monitor').textContent = s.monitor.state === 'on' ? '监控中' : '未监控';
  $('ov-sent').textContent = s.sending.sentToday;
  $('ov-skipped').textContent = s.sending.skippedToday;
  $('ov-pending').textContent = s.queue.pending;
  $('link-state').textContent = (SENDING[s.sending.state] || '') + ' · 待发 ' + s.queue.pending;
  const state = s.sending.state;
  $('ov-start').hidden = state !== 'idle';
  $('ov-stop').hidden = state === 'idle';
  $('ov-pause').hidden = state !== 'sending';
  $('ov-resume').hidden = state !== 'paused';
}

async function loadSchedule() {
  const s = await api('GET', '/api/schedule');
  $('ov-next').textContent = s.on ? (s.nextStart || '—') : '定时未开启';
}

async function loadTodayTotals() {
  const s = await api('GET', '/api/stats');
  const today = s.days.length ? s.days[s.days.length - 1] : {};
  $('ov-deliveries').textContent = today.deliveries || 0;
  $('ov-relayed').textContent = today.relayed || 0;
  $('ov-pushed').textContent = today.pushed || 0;
}

function sending(what) {
  return () => act(api('POST', '/api/sending/' + what).then(loadStatus));
}

// ---- 群发列表 ---------------------------------------------------------------

async function loadQueue() {
  const q = await api('GET', `/api/queue?offset=${queueOffset}&limit=${PAGE_ROWS}`);
  if (queueOffset > 0 && queueOffset >= q.total) {
    queueOffset = Math.max(0, queueOffset - PAGE_ROWS);
    return loadQueue();
  }
  $('queue-total').textContent = q.total;
  $('queue-page').textContent = `${Math.floor(queueOffset / PAGE_ROWS) + 1} / ${Math.max(1, Math.ceil(q.total / PAGE_ROWS))}`;
  $('queue-prev').disabled = queueOffset === 0;
  $('queue-next').disabled = queueOffset + PAGE_ROWS >= q.total;
  const body = $('queue-rows');
  body.replaceChildren(...q.rows.map((row, i) => {
    const tr = el('tr');
    tr.dataset.id = row.id;
    tr.append(el('td', queueOffset + i + 1), el('td', row.text, 'text'), el('td', row.source));
    const remove = el('button', '删除');
    remove.type = 'button';
    remove.addEventListener('click', () => act(api('DELETE', '/api/queue/' + row.id).then(loadQueue)));
    const cell = el('td');
    cell.append(remove);
    tr.append(cell);
    return tr;
  }));
}

async function addOffer(event) {
  event.preventDefault();
  const text = $('queue-text').value.trim();
  if (!text) return;
  await act(api('POST', '/api/queue', { text }).then(() => {
    $('queue-text').value = '';
    notice('已添加到群发列表');
    return loadQueue();
  }));
}

// ---- 群列表 -----------------------------------------------------------------

async function loadGroups() {
  const g = await api('GET', '/api/groups');
  const list = $('groups-list');
  if (!g.groups.length) {
    list.replaceChildren(el('li', 'OneBot 没有返回群（未连接或未设置）', 'small'));
    return;
  }
  list.replaceChildren(...g.groups.map((group) => {
    const li = el('li');
    const label = el('label');
    const box = el('input');
    box.type = 'checkbox';
    box.value = group.id;
    box.checked = group.selected;
    box.addEventListener('change', saveGroups);
    label.append(box, ' ' + group.name + '（' + group.id + '）');
    li.append(label);
    return li;
  }));
}

function saveGroups() {
  const selected = [...document.querySelectorAll('#groups-list input:checked')].map((b) => Number(b.value));
  return act(api('PUT', '/api/groups', { selected }).then(() => notice('QQ发送群已设为' + selected.length + '个')));
}

// ---- 监控 -------------------------------------------------------------------

async function loadMonitor() {
  const m = await api('GET', '/api/monitor');
  const on = m.state === 'on';
  $('mon-state').textContent = on ? '监控中' : '未监控';
  $('mon-link').textContent = m.link;
  $('mon-start').hidden = on;
  $('mon-stop').hidden = !on;
  $('mon-refresh').disabled = on;
  for (const r of document.querySelectorAll('input[name=mon-source]')) {
    r.checked = r.value === m.source;
    r.disabled = on;
  }
  $('mon-auto').checked = m.autoTransfer;
  $('mon-linkless').checked = m.linkless;
  $('mon-groups').replaceChildren(...m.groups.map((g) => {
    const tr = el('tr');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = g.watched;
    box.disabled = on;
    box.dataset.row = g.row;
    box.addEventListener('change', saveWatched);
    const tick = el('td');
    tick.append(box);
    tr.append(tick, el('td', g.name), el('td', g.number), el('td', g.sender));
    return tr;
  }));
  const rows = await api('GET', `/api/monitor/rows?offset=${monitorOffset}&limit=${PAGE_ROWS}`);
  $('mon-total').textContent = rows.total;
  $('mon-page').textContent = String(Math.floor(monitorOffset / PAGE_ROWS) + 1);
  $('mon-prev').disabled = monitorOffset === 0;
  $('mon-next').disabled = monitorOffset + PAGE_ROWS >= rows.total;
  $('mon-rows').replaceChildren(...rows.rows.map((r, i) => {
    const tr = el('tr');
    tr.append(el('td', monitorOffset + i + 1), el('td', r.text, 'text'), el('td', r.push));
    return tr;
  }));
}

function saveWatched() {
  const watched = [...document.querySelectorAll('#mon-groups input:checked')].map((b) => Number(b.dataset.row));
  return act(api('PUT', '/api/monitor', { watched }));
}

function monitorSetting(body) {
  return () => act(api('PUT', '/api/monitor', body()).then(loadMonitor));
}

function monitorAction(what) {
  return () => act(api('POST', '/api/monitor/' + what).then(loadMonitor));
}

// ---- 采集 -------------------------------------------------------------------

let sourcesFilled = false;

function fillForm(form, values) {
  for (const input of form.querySelectorAll('input')) {
    if (!(input.name in values)) continue;
    const v = values[input.name];
    if (input.type === 'checkbox') input.checked = !!v;
    else if (input.type === 'radio') input.checked = input.value === v;
    else input.value = v;
  }
}

async function loadSources() {
  const s = await api('GET', '/api/sources');
  if (!sourcesFilled) {
    // The options are filled once, so that typing is not overwritten.
    const box = $('src-categories');
    box.replaceChildren(...s.vendor.allCategories.map((name) => {
      const label = el('label');
      const input = el('input');
      input.type = 'checkbox';
      input.value = name;
      input.checked = s.vendor.categories.includes(name);
      label.append(input, ' ' + name);
      return label;
    }));
    fillForm($('src-vendor'), s.vendor);
    fillForm($('src-affiliate'), s.affiliate);
    fillForm($('src-import'), s.import);
    sourcesFilled = true;
  }
  for (const which of ['vendor', 'affiliate', 'import']) {
    const span = document.querySelector(`[data-progress=${which}]`);
    const run = s[which];
    span.textContent = run.running ? '进行中 ' + (run.progress || '') : (run.progress ? '完成 ' + run.progress : '');
    const form = $('src-' + which);
    form.querySelector('button[type=submit]').disabled = run.running;
  }
  $('src-collected').textContent = s.collected;
  $('src-imported').textContent = s.imported;
}

function formValues(form) {
  const out = {};
  for (const input of form.querySelectorAll('input[name]')) {
    if (input.type === 'checkbox') out[input.name] = input.checked;
    else if (input.type === 'radio') { if (input.checked) out[input.name] = input.value; }
    else out[input.name] = input.value;
  }
  return out;
}

function startSource(which) {
  return (event) => {
    event.preventDefault();
    const body = formValues($('src-' + which));
    if (which === 'vendor')
      body.categories = [...document.querySelectorAll('#src-categories input:checked')].map((b) => b.value);
    act(api('POST', '/api/sources/' + which, body).then(() => { notice('已开始'); return loadSources(); }));
  };
}

function transfer(which) {
  return () => act(api('POST', `/api/sources/${which}/transfer`).then(() => {
    notice('已添加到群发列表');
    return loadSources();
  }));
}

// ---- 日志 -------------------------------------------------------------------

async function loadLog() {
  const l = await api('GET', '/api/log?after=' + logAfter);
  if (!l.lines.length) return;
  const list = $('log-lines');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  for (const line of l.lines) {
    const li = el('li', line.text);
    li.value = line.n;
    list.append(li);
    logAfter = line.n;
  }
  while (list.children.length > 2000) list.firstElementChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

// ---- 统计 -------------------------------------------------------------------

const COLORS = ['#d9480f', '#1c7ed6', '#2f9e44', '#f59f00', '#7048e8', '#e64980', '#0c8599', '#868e96'];

function drawChart(id, config) {
  if (typeof Chart === 'undefined') {
    $(id).replaceWith(el('p', '图表组件未安装（libjs-chart.js）', 'error'));
    return;
  }
  if (charts[id]) {
    charts[id].data = config.data;
    charts[id].update();
    return;
  }
  config.options = Object.assign({ responsive: true, maintainAspectRatio: false, animation: false }, config.options || {});
  charts[id] = new Chart($(id), config);
}

async function loadStats() {
  const s = await api('GET', '/api/stats');
  window.velmoraStats = s;
  $('stats-day').textContent = '今天 ' + s.today + '：已发送 ' + s.sentToday + '，跳过 ' + s.skippedToday;
  const hours = [...Array(24).keys()].map((h) => h + '时');
  drawChart('chart-hours', { type: 'line', data: { labels: hours, datasets: [
    { label: '今天', data: s.sentByHourToday, borderColor: COLORS[0], backgroundColor: COLORS[0] },
    { label: '昨天', data: s.sentByHourYesterday, borderColor: COLORS[1], backgroundColor: COLORS[1] },
  ] } });
  drawChart('chart-groups', { type: 'bar', data: {
    labels: s.groupsToday.map((g) => g.name),
    datasets: [{ label: '投递', data: s.groupsToday.map((g) => g.count), backgroundColor: COLORS[1] }],
  }, options: { indexAxis: 'y' } });
  drawChart('chart-skips', { type: 'bar', data: {
    labels: s.skipReasonsToday.map((r) => r.name),
    datasets: [{ label: '跳过', data: s.skipReasonsToday.map((r) => r.count), backgroundColor: COLORS[3] }],
  } });
  drawChart('chart-days', { type: 'bar', data: {
    labels: s.days.map((d) => d.day.slice(5)),
    datasets: [
      { label: '发送', data: s.days.map((d) => d.sent), backgroundColor: COLORS[0] },
      { label: '投递', data: s.days.map((d) => d.deliveries), backgroundColor: COLORS[1] },
      { label: '跳过', data: s.days.map((d) => d.skipped), backgroundColor: COLORS[3] },
      { label: '监控转发', data: s.days.map((d) => d.relayed), backgroundColor: COLORS[2] },
      { label: '跟发', data: s.days.map((d) => d.pushed), backgroundColor: COLORS[4] },
    ] } });
  drawChart('chart-share', { type: 'doughnut', data: {
    labels: ['成功', '未成功'],
    datasets: [{ data: [s.successfulToday, s.conversionsToday - s.successfulToday],
      backgroundColor: [COLORS[2], COLORS[7]] }],
  } });
}

// ---- start -----------------------------------------------------------------

function every(ms, f) {
  const run = () => f().catch((e) => { if (!(e instanceof SignedOut)) $('link-state').textContent = '连接中断'; });
  run();
  timers.push(setInterval(run, ms));
}

function start() {
  $('signin').hidden = true;
  $('app').hidden = false;
  logAfter = 0;
  $('log-lines').replaceChildren();
  showPage();
  every(POLL_MS, loadStatus);
  every(POLL_MS, loadLog);
  every(STATS_MS, () => Promise.all([loadSchedule(), loadTodayTotals()]));
  every(POLL_MS, async () => {
    const page = currentPage();
    if (page === 'queue') await loadQueue();
    else if (page === 'monitor') await loadMonitor();
    else if (page === 'sources') await loadSources();
  });
}

function wire() {
  $('signin-form').addEventListener('submit', (e) => act(signIn(e)));
  $('signout').addEventListener('click', signOut);
  $('menu-toggle').addEventListener('click', () => {
    const open = $('menu').classList.toggle('open');
    $('menu-toggle').setAttribute('aria-expanded', String(open));
  });
  window.addEventListener('hashchange', showPage);
  $('ov-start').addEventListener('click', sending('start'));
  $('ov-stop').addEventListener('click', sending('stop'));
  $('ov-pause').addEventListener('click', sending('pause'));
  $('ov-resume').addEventListener('click', sending('resume'));
  $('ov-login-button').addEventListener('click', () => act(api('POST', '/api/login').then(() => notice('已开始登录'))));
  $('queue-form').addEventListener('submit', addOffer);
  $('queue-prev').addEventListener('click', () => { queueOffset = Math.max(0, queueOffset - PAGE_ROWS); act(loadQueue()); });
  $('queue-next').addEventListener('click', () => { queueOffset += PAGE_ROWS; act(loadQueue()); });
  $('groups-refresh').addEventListener('click', () => act(loadGroups()));
  $('mon-refresh').addEventListener('click', monitorAction('refresh'));
  $('mon-start').addEventListener('click', monitorAction('start'));
  $('mon-stop').addEventListener('click', monitorAction('stop'));
  for (const r of document.querySelectorAll('input[name=mon-source]'))
    r.addEventListener('change', monitorSetting(() => ({ source: r.value })));
  $('mon-auto').addEventListener('change', monitorSetting(() => ({ autoTransfer: $('mon-auto').checked })));
  $('mon-linkless').addEventListener('change', monitorSetting(() => ({ linkless: $('mon-linkless').checked })));
  $('mon-prev').addEventListener('click', () => { monitorOffset = Math.max(0, monitorOffset - PAGE_ROWS); act(loadMonitor()); });
  $('mon-next').addEventListener('click', () => { monitorOffset += PAGE_ROWS; act(loadMonitor()); });
  for (const which of ['vendor', 'affiliate', 'import'])
    $('src-' + which).addEventListener('submit', startSource(which));
  $('src-collected-move').addEventListener('click', transfer('collected'));
  $('src-imported-move').addEventListener('click', transfer('imported'));
}

async function boot() {
  wire();
  const r = await fetch('/console/session');
  if (r.ok) {
    csrf = (await r.json()).csrf;
    start();
  } else {
    showSignIn();
  }
}

boot();
