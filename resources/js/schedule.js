'use strict';
// Automatic backups, in the preferences: off, daily or weekly at a time of
// day, with the last scheduled run, its outcome and the next one.
(function (parts) {
  const { $, can, call, plain, show, say, state } = parts.core;
  const { t } = parts.i18n;

  const OUTCOMES = [0, 1, 2, 3, 4, 130];
  const DEFAULT_TIME = '09:00';
  let current = null;
  let failed = false;

  const when = (seconds) => new Intl.DateTimeFormat(parts.i18n.code, { dateStyle: 'medium', timeStyle: 'short' })
    .format(new Date(seconds * 1000));

  function lastRun() {
    if (!state.account) return t('schedule.signIn');
    if (!current) return '';
    if (!Number.isFinite(current.last_run)) return t('schedule.never');
    const code = current.last_outcome;
    const outcome = OUTCOMES.includes(code) ? t(`schedule.outcome${code}`) : String(code);
    return t('schedule.last', { when: when(current.last_run), outcome });
  }

  function render() {
    const available = can('get_backup_schedule') && can('set_backup_schedule');
    show($('schedule-row'), available);
    if (!available) return;
    const usable = Boolean(state.account) && current !== null;
    $('schedule-every').disabled = !usable;
    if (current && typeof current.every === 'string') {
      $('schedule-every').value = current.every;
      $('schedule-at').value = current.at || DEFAULT_TIME;
    }
    $('schedule-at').disabled = !usable || $('schedule-every').value === 'off';
    $('schedule-last').textContent = lastRun();
    const next = usable && Number.isFinite(current.next_run) ? t('schedule.next', { when: when(current.next_run) }) : '';
    say($('schedule-next'), failed ? t('schedule.failed') : next);
  }

  async function refresh() {
    if (!can('get_backup_schedule')) return;
    try {
      current = plain(await call('get_backup_schedule'));
    } catch {
      current = null;
    }
    render();
  }

  async function choose() {
    try {
      const answer = plain(await call('set_backup_schedule', $('schedule-every').value,
        $('schedule-at').value || DEFAULT_TIME));
      failed = Boolean(answer.error);
      current = answer;
    } catch {
      failed = true;
    }
    render();
  }

  function wire() {
    $('schedule-every').addEventListener('change', choose);
    $('schedule-at').addEventListener('change', choose);
  }

  parts.schedule = { render, refresh, wire };
})(window.brindloParts = window.brindloParts || {});
