'use strict';
// The application shell in the real program: its window, its bridge and its
// page callbacks, driven through WebKitWebDriver.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, until, x11, pidsOf, TITLE } = require('./harness');

test('the real program', { timeout: 180000 }, async (t) => {
  const program = await Program.start();
  t.after(() => program.stop());

  await t.test('has its exact title and size', () => {
    assert.equal(x11('size', TITLE), '550x800');
  });

  await t.test('puts a run\'s percentage before its title, and takes it away again', async () => {
    const during = `42 % \u2013 ${TITLE}`;
    assert.deepEqual(await program.evaluate('window.brindlo.show_title_progress(42)'), { ok: true, value: null });
    assert.equal(await until('the title with the percentage', () => x11('size', during)), '550x800');
    assert.deepEqual(await program.evaluate('window.brindlo.show_title_progress(null)'), { ok: true, value: null });
    await until('the title alone', () => x11('size', during) === null);
    assert.equal(x11('size', TITLE), '550x800');
  });

  await t.test('sets isReady after the first load and again after a reload', async () => {
    assert.equal(await program.execute('return window.brindlo.isReady'), true);
    await program.execute('window.beforeReload = true');
    await program.refresh();
    await program.waitReady();
    assert.equal(await program.execute('return window.beforeReload === undefined'), true);
  });

  await t.test('shows the name and the version it got through the bridge', async () => {
    const version = await until('the version', () =>
      program.execute("return document.getElementById('app-version').textContent.includes('9.8.7')"));
    assert.ok(version);
    assert.deepEqual(await program.evaluate('window.brindlo.get_app_version()'), { ok: true, value: '9.8.7' });
    assert.deepEqual(await program.evaluate('window.brindlo.get_worker_url()'),
      { ok: true, value: 'http://127.0.0.1:9/' });
  });

  await t.test('rejects what it does not know, naming the fault', async () => {
    const cases = [
      ["window.brindlo.call('no_such_operation')", 'unknown operation: no_such_operation'],
      ['window.brindlo.update_status(1, "x")', 'expected parameter 1 to be a text'],
      ['window.brindlo.get_app_version(1)', 'get_app_version takes at most 0 arguments'],
      ['window.brindlo.drop_bone("seven")', 'expected parameter 1 to be a whole number'],
      ["window.webkit.messageHandlers.brindlo.postMessage('{oops')", 'malformed bridge message'],
      ['window.webkit.messageHandlers.brindlo.postMessage(42)', 'malformed bridge message'],
    ];
    for (const [expression, message] of cases) {
      const answer = await program.evaluate(expression);
      assert.equal(answer.ok, false, expression);
      assert.equal(answer.message, message, expression);
    }
  });

  await t.test('carries hostile text into a callback as one literal argument', async () => {
    const hostile = 'He said "hi" and \'bye\' \\ back\nslash\r\u2028\u2029</script>${window.pwned = 1}' +
      '"); window.pwned = 2; ("';
    await program.execute('window.received = []; window.onTestCallback = (...args) => window.received.push(args);');
    const answer = await program.evaluate(`window.brindlo.test_page_callback(${JSON.stringify(hostile)})`);
    assert.deepEqual(answer, { ok: true, value: null });
    const received = await until('the callback', () => program.execute('return window.received.length && window.received'));
    assert.deepEqual(received, [[hostile]]);
    assert.equal(await program.execute('return window.pwned === undefined'), true);
  });

  await t.test('drop_bone runs dropBone with a whole number', async () => {
    await program.execute('window.bones = []; window.dropBone = (n) => window.bones.push(n);');
    await program.evaluate('window.brindlo.drop_bone("7")');
    await program.evaluate('window.brindlo.drop_bone(8.9)');
    assert.deepEqual(await until('the bones', () => program.execute('return window.bones.length === 2 && window.bones')), [7, 8]);
  });

  await t.test('settles fifty parallel calls', async () => {
    const answer = await program.executeAsync(`
      const done = arguments[arguments.length - 1];
      const b = window.brindlo;
      const calls = [];
      for (let i = 0; i < 50; i++) {
        const pick = i % 5;
        calls.push(pick === 0 ? b.get_app_version()
          : pick === 1 ? b.test_sleep(20 * (i % 7))
          : pick === 2 ? b.call('missing_' + i)
          : pick === 3 ? b.update_status('KEY_' + i, 'value ' + i)
          : b.get_latest_updates());
      }
      Promise.allSettled(calls).then((results) => done(results.map((r) => r.status)));`);
    assert.equal(answer.length, 50);
    answer.forEach((status, i) => assert.equal(status, i % 5 === 2 ? 'rejected' : 'fulfilled', `call ${i}`));
    // Key order is read inside the page: the driver does not keep it.
    const { value } = await program.evaluate(
      'window.brindlo.get_latest_updates().then((u) => [u.status.KEY_48, Object.keys(u.status).slice(0, 3)])');
    assert.deepEqual(value, ['value 48', ['FOUND_STATUS', 'ZIP_NAME_STATUS', 'ATTEMPT_STATUS']]);
  });

  await t.test('choose_folder gives nothing when the dialog is closed', async () => {
    await program.execute(`window.chosen = 'pending';
      window.brindlo.choose_folder().then((folder) => { window.chosen = folder; });`);
    await until('the dialog', () => x11('size', 'Choose a folder'));
    x11('close', 'Choose a folder');
    const [chosen] = await until('the answer', () => program.execute("return window.chosen !== 'pending' && [window.chosen]"));
    assert.equal(chosen, null);
  });

  await t.test('opens folders and web pages without a shell and without waiting', async () => {
    const folder = path.join(program.root, 'my folder; $(touch pwned)');
    fs.mkdirSync(folder);
    fs.mkdirSync(path.join(program.home, '-rf'));
    // open_download_folder answers whether it opened the folder.
    const calls = [
      [`window.brindlo.open_download_folder(${JSON.stringify(folder)})`, true],
      ["window.brindlo.open_download_folder('-rf')", true],
      ["window.brindlo.open_download_folder('/no/such/folder')", false],
      ["window.brindlo.open_url('https://example.com/a?b=1;c')", null],
      ["window.brindlo.open_url('javascript:alert(1)')", null],
      ["window.brindlo.open_url('file:///etc/passwd')", null],
    ];
    for (const [call, value] of calls) assert.deepEqual(await program.evaluate(call), { ok: true, value }, call);
    const opened = await until('the opener', () => {
      const so = program.openedSoFar();
      return so.length === 3 && so;
    });
    assert.deepEqual(opened, [[folder], [path.join(program.home, '-rf')], ['https://example.com/a?b=1;c']]);
    // Every call above has answered while the openers still linger.
    assert.equal(pidsOf(`/bin/sh ${path.join(program.root, 'bin', 'xdg-open')}`).length, 3);
    assert.equal(fs.existsSync(path.join(program.home, 'pwned')), false);
  });

  await t.test('says so and gives the path when nothing can show the folder', async () => {
    // An opener with no file manager behind it: it starts, then fails.
    fs.writeFileSync(path.join(program.root, 'bin', 'xdg-open'), '#!/bin/sh\nexit 3\n');
    const folder = path.join(program.root, 'no file manager');
    fs.mkdirSync(folder);
    const call = `window.brindlo.open_download_folder(${JSON.stringify(folder)})`;
    assert.deepEqual(await program.evaluate(call), { ok: true, value: true });
    const shown = "document.getElementById('folder-path-dialog').open && document.getElementById('folder-path').value";
    await until('the path of the folder nothing could show', async () => (await program.evaluate(shown)).value === folder);
  });
});

test('closing the main window ends the program while a call still runs', { timeout: 60000 }, async (t) => {
  const program = await Program.start();
  t.after(() => program.stop());
  const [pid] = program.pids();
  assert.ok(pid, 'the program runs');
  await program.execute('window.brindlo.test_sleep(30000); return true;');
  assert.equal(x11('close', TITLE), '');
  await until('the program to end', () => !program.pids().includes(pid), { timeoutMs: 10000 });
});
