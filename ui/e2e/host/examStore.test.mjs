// The exam store inside the real host: a package saved with its images and
// a candidate's progress, read back after the host has been restarted, then
// submitted. The host opens every database with foreign keys enforced; the
// exam store's purge of a submitted exam must still go through.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Session, runInPage, startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;

before(async () => {
  useFreshDevice('exam-store');
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

async function inHost(body, args = {}) {
  const s = await Session.start(driver.base);
  try {
    await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), {
      what: 'the automation surface',
    });
    return await runInPage(s, `const { examStore } = window.__KORVANE_AUTOMATION__; ${body}`, args);
  } finally {
    await s.quit();
  }
}

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('a saved exam and its progress survive a restart of the host, and submitting purges it', async () => {
  const saved = await inHost(
    `const questions = [1, 2, 3].map((n) => ({
       id: "e2e-q" + n, body: "<p>Question " + n + " <span class=\\"ql-formula\\" data-value=\\"x^2\\"></span></p>",
       imageUrl: args.pixel, orderIndex: n, scoreValue: 2,
       options: ["A", "B", "C", "D"].map((label) => ({ id: "e2e-q" + n + "-" + label, label,
         body: "<p>" + label + "</p>", imageUrl: label === "A" ? args.pixel : null, isCorrect: label === "B" })),
     }));
     const result = await examStore.saveExam({ id: "e2e-exam", title: "Basic Science", subject: { name: "Science" },
       duration: 30, totalScore: 6, classId: "cls_1", classArmId: "arm_1" }, questions, "stu_e2e");
     await examStore.updateExamSession("stu_e2e", "e2e-exam", 2, 754, 0);
     await examStore.saveChoice("stu_e2e", "e2e-exam", "e2e-q1", "e2e-q1-C");
     const listed = await examStore.getOfflineExams("stu_e2e", "cls_1", "arm_1");
     return { result, listed: listed.map((e) => [e.id, e.questionCount]) };`,
    { pixel: PIXEL },
  );
  assert.deepEqual(saved.result, { status: 'saved', questionCount: 3 });
  assert.deepEqual(saved.listed, [['e2e-exam', 3]]);

  const back = await inHost(`
    const db = await examStore.getDb();
    const details = await examStore.getExamDetails("e2e-exam", "stu_e2e");
    const answers = await examStore.loadAnswers("e2e-exam", "stu_e2e");
    const pragmas = { journal: await db.select("PRAGMA journal_mode"), keys: await db.select("PRAGMA foreign_keys") };
    await examStore.queueSubmission({ id: "6f1c2f0e-8d1b-4c55-9d7e-2f1a0c3b4d5e", examId: "e2e-exam",
      studentId: "stu_e2e", answers, startedAt: "2026-01-05T08:00:00.000Z" });
    const after = { listed: await examStore.getOfflineExams("stu_e2e", "cls_1", "arm_1"),
      exams: await db.select("SELECT COUNT(*) AS n FROM exams"),
      history: await examStore.getSubmissions("stu_e2e") };
    return { details, answers, pragmas, after };`);
  const { details } = back;
  assert.equal(details.exam.subjectName, 'Science');
  assert.equal(details.exam.isComplete, 1);
  assert.equal(details.exam.lastActiveIndex, 2);
  assert.equal(details.exam.timeLeftSeconds, 754);
  assert.deepEqual(
    details.questions.map((q) => [q.id, q.imageUrl, q.options.map((o) => o.label).join('')]),
    [1, 2, 3].map((n) => [`e2e-q${n}`, PIXEL, 'ABCD']),
  );
  assert.match(details.questions[0].body, /data-value="x\^2"/);
  assert.equal(details.questions[0].options[0].imageUrl, PIXEL);
  assert.ok(
    details.questions.every((q) => q.options.every((o) => o.isCorrect === 0)),
    'no answer key on the disk',
  );
  assert.deepEqual(back.answers, [{ questionId: 'e2e-q1', selectedOptionId: 'e2e-q1-C', openAnswer: null }]);
  assert.deepEqual(back.pragmas, { journal: [{ journal_mode: 'wal' }], keys: [{ foreign_keys: 0 }] });

  assert.deepEqual(back.after.listed, []);
  assert.deepEqual(back.after.exams, [{ n: 0 }]);
  assert.equal(back.after.history.length, 1);
  const [submission] = back.after.history;
  assert.equal(submission.status, 'pending_sync');
  assert.equal(submission.examTitle, 'Basic Science');
  assert.equal(submission.maxScore, 6);
  assert.equal(submission.cbtMaxScore, 6);
  assert.match(submission.createdAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
  assert.ok(Math.abs(Date.parse(submission.createdAt) - Date.now()) < 5 * 60_000, 'createdAt is read as UTC');
});
