// Shared pieces of the benchmark scripts: time formatting and the result table.
export const fmt = (ms) => `${ms.toFixed(ms < 1 ? 3 : 1)} ms`;

/** Prints rows of [measure, result, target] as an aligned table. */
export function printTable(rows) {
  const w0 = Math.max(...rows.map((r) => r[0].length));
  const w1 = Math.max(...rows.map((r) => r[1].length));
  console.log(`\n${'measure'.padEnd(w0)}  ${'result'.padStart(w1)}  target`);
  console.log(`${'-'.repeat(w0)}  ${'-'.repeat(w1)}  ------`);
  for (const [a, b, c] of rows) console.log(`${a.padEnd(w0)}  ${b.padStart(w1)}  ${c}`);
}
