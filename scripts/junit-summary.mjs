#!/usr/bin/env node
// Adds up the JUnit reports of every test tier and prints one closing line:
// "N passed, N failed" (", N skipped" when some were skipped).
// Usage: junit-summary.mjs <report-dir> [missing-tier ...]
// A tier named as missing (it ran but wrote no report) counts as one failure.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, ...missing] = process.argv.slice(2);
let passed = 0;
let failed = missing.length;
let skipped = 0;
const failures = missing.map((t) => `${t}: the tier did not produce a report`);

const caseRe = /<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g;
const attr = (attrs, name) => {
  const m = new RegExp(`\\b${name}="([^"]*)"`).exec(attrs);
  return m ? m[1] : '';
};

for (const file of readdirSync(dir).filter((f) => f.endsWith('.xml')).sort()) {
  const xml = readFileSync(join(dir, file), 'utf8');
  for (const m of xml.matchAll(caseRe)) {
    const attrs = m[1];
    const body = m[3] ?? '';
    const status = attr(attrs, 'status');
    if (/<(failure|error)\b/.test(body) || status === 'fail') {
      failed += 1;
      failures.push(`${file}: ${attr(attrs, 'classname')} ${attr(attrs, 'name')}`);
    } else if (/<skipped\b/.test(body) || status === 'notrun' || status === 'disabled') {
      skipped += 1;
    } else {
      passed += 1;
    }
  }
}

if (failures.length) {
  console.log('\nFailed:');
  for (const f of failures) console.log('  ' + f);
}
console.log(`\n${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed ? 1 : 0);
