// Reads the literals a js_literal run wrote (one JSON line each: the input
// as hex, the literal) and checks each in V8: the literal is exactly one
// string expression, and it holds the input. Bytes that are not UTF-8 become
// U+FFFD, so for such inputs the text around the replacements must agree.
'use strict';
const fs = require('node:fs');
const vm = require('node:vm');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
const strict = new TextDecoder('utf-8', { fatal: true });
let failures = 0;
for (const line of lines) {
  const { input, literal } = JSON.parse(line);
  const bytes = Buffer.from(input, 'hex');
  let value;
  try {
    value = vm.runInNewContext(`"use strict"; [${literal}]`, {}, { timeout: 1000 });
  } catch (error) {
    value = error;
  }
  let ok = Array.isArray(value) && value.length === 1 && typeof value[0] === 'string';
  if (ok) {
    let expected;
    try {
      expected = strict.decode(bytes);
      ok = value[0] === expected;
    } catch {
      const strip = (s) => s.replaceAll('\ufffd', '');
      ok = strip(value[0]) === strip(bytes.toString('utf8'));
    }
  }
  if (!ok) {
    failures += 1;
    if (failures <= 10) console.error(`literal does not read back: input ${input} literal ${literal}`);
  }
}
console.log(`js_literals_checked: ${lines.length}`);
console.log(`js_literals_wrong: ${failures}`);
process.exit(lines.length > 0 && failures === 0 ? 0 : 1);
