#!/usr/bin/env node
// Exam store benchmarks through the real host: saving a 200-question package
// with images (written, then verified), saving it again over itself, the
// verification's own queries, and reading the paper back for the Exam Room.
// Prints a table; never pass/fail.
import { fmt, printTable } from './table.mjs';
import { Session, startDriver, useFreshDevice, waitFor } from '../ui/e2e/host/webdriver.mjs';

const inPage = (body) => `const done = arguments[arguments.length - 1];
  (async () => {
    const { examStore } = window.__KORVANE_AUTOMATION__;
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    ${body}
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

async function main() {
  useFreshDevice('exam-store-bench');
  const driver = await startDriver();
  const rows = [];
  try {
    const s = await Session.start(driver.base);
    try {
      await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
        what: 'the automation surface',
      });
      const result = await s.executeAsync(inPage(`
        // A 24 KB image per question and a small one on every first option.
        const image = (size) => 'data:image/png;base64,' + 'iVBORw0KGgo'.repeat(Math.ceil(size / 11)).slice(0, size);
        const big = image(24 * 1024);
        const small = image(2 * 1024);
        const pkg = (prefix) => Array.from({ length: 200 }, (_, i) => ({
          id: prefix + '-q' + i, orderIndex: i + 1, scoreValue: 1, imageUrl: big,
          body: '<p>Question ' + i + ' <span class="ql-formula" data-value="\\\\frac{a}{b}"></span></p>',
          options: ['A', 'B', 'C', 'D'].map((label) => ({ id: prefix + '-q' + i + '-' + label, label,
            body: '<p>Option ' + label + ' of ' + i + '</p>', imageUrl: label === 'A' ? small : null,
            isCorrect: label === 'C' })),
        }));
        const exam = (id) => ({ id, title: 'Bench ' + id, subjectName: 'Science', duration: 60, totalScore: 200 });
        const db = await examStore.getDb();

        const fresh = [];
        for (let r = 0; r < 7; r++) {
          const id = 'bench-' + r;
          const questions = pkg(id);
          const a = performance.now();
          const saved = await examStore.saveExam(exam(id), questions, 'stu-bench');
          fresh.push(performance.now() - a);
          if (saved.status !== 'saved' || saved.questionCount !== 200) throw new Error('not saved: ' + JSON.stringify(saved));
        }
        const again = [];
        const same = pkg('bench-0');
        for (let r = 0; r < 7; r++) {
          const a = performance.now();
          await examStore.saveExam(exam('bench-0'), same, 'stu-bench');
          again.push(performance.now() - a);
        }
        // The verification's own reads: the question count, then options per question.
        const verify = [];
        const ids = same.map((q) => q.id);
        for (let r = 0; r < 11; r++) {
          const a = performance.now();
          await db.select('SELECT COUNT(*) AS n FROM questions WHERE examId = $1', ['bench-0']);
          for (let i = 0; i < ids.length; i += 500) {
            const batch = ids.slice(i, i + 500);
            await db.select('SELECT questionId, COUNT(*) AS n FROM options WHERE questionId IN (' +
              batch.map((_, k) => '$' + (k + 1)).join(', ') + ') GROUP BY questionId', batch);
          }
          verify.push(performance.now() - a);
        }
        const details = [];
        let bytes = 0;
        for (let r = 0; r < 11; r++) {
          const a = performance.now();
          const paper = await examStore.getExamDetails('bench-0', 'stu-bench');
          details.push(performance.now() - a);
          if (paper.questions.length !== 200 || paper.questions[199].options.length !== 4) throw new Error('paper changed');
          bytes = JSON.stringify(paper).length;
        }
        await examStore.clearAllData();
        return { fresh: median(fresh), again: median(again), verify: median(verify),
                 details: median(details), mib: bytes / 1048576 };`));
      if (result.error) throw new Error(result.error);
      rows.push(['saveExam, new 200-question package with images, verified (median of 7)', fmt(result.fresh), '-']);
      rows.push(['saveExam, the same package over itself (median of 7)', fmt(result.again), '-']);
      rows.push(['verification reads alone, 200 questions (median of 11)', fmt(result.verify), '-']);
      rows.push([`getExamDetails, 200 questions, ${result.mib.toFixed(1)} MiB paper (median of 11)`, fmt(result.details), '-']);
    } finally {
      await s.quit();
    }
  } finally {
    await driver.stop();
  }
  printTable(rows);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
