// A deck answered in the real host: a slide added and its title typed with
// the keyboard, kept through a reload of the page and a kill (SIGKILL) of
// the host once its save has run, then submitted and received by the demo
// portal with the deck in the work document.
//
// With KORVANE_SLIDES_SHOTS set to a folder, screenshots of the editor, the
// layout chooser and the slideshow are written there, in both themes and at
// both window sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPortal } from './portal.mjs';
import { enterExamRoom, examRoomShown, onlyHostPid, openExamHost, publishPracticalExam, signInStudent } from './examRoomHost.mjs';
import { startDriver, useFreshDevice, waitFor } from './webdriver.mjs';

let driver;
let portal;

before(async () => {
  useFreshDevice('slides');
  process.env.KORVANE_SECRET_BACKEND = 'file';
  driver = await startDriver();
  portal = await startPortal();
});

after(async () => {
  await driver?.stop();
  await portal?.stop();
});

// A student of Brookfield College, which the seed gives no exams.
const STUDENT = { subdomain: 'brookfield', identifier: 'BFC/2023/105', password: 'Student@2026' };
const CAMPUS = 'sch_bfc';

async function element(s, xpath) {
  const found = await waitFor(
    async () => {
      const ok = await s.execute(
        `return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
        [xpath],
      );
      return ok ? s.cmd('POST', '/element', { using: 'xpath', value: xpath }) : undefined;
    },
    { what: xpath, timeoutMs: 15000 },
  );
  return Object.values(found)[0];
}

async function click(s, xpath) {
  const id = await element(s, xpath);
  await s.cmd('POST', `/element/${id}/click`, {});
}

const keys = (text) => [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
const CONTROL = '\uE009';

/** Keys typed into whatever has the focus, as a candidate types them. */
function type(s, actions) {
  return s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

const button = (text) => `//button[normalize-space()="${text}" or @aria-label="${text}"]`;
const PRESENTATION_TAB = '//button[@role="tab"][normalize-space()="Presentation"]';
const NOTES = '//textarea[@placeholder="Add speaker notes for this slide here…"]';

async function openExamFromRoom(s, title) {
  await waitFor(
    () =>
      s.execute(
        `const card = [...document.querySelectorAll('[data-testid=exam-room-exam]')]
          .find((c) => c.querySelector('h2')?.textContent === arguments[0]);
        if (card) card.querySelector('button').click();
        return card !== undefined;`,
        [title],
      ),
    { what: `the card of "${title}"`, timeoutMs: 30000 },
  );
  await click(s, PRESENTATION_TAB);
  await element(s, '//nav[@aria-label="Slides"]');
}

/** The slide list as the editor shows it: one "Slide n: title" per slide. */
const slideNames = (s) =>
  s.execute(`return [...document.querySelectorAll('nav[aria-label=Slides] .kv-sl-thumb')].map((b) => b.getAttribute('aria-label'))`);

const notesText = (s) =>
  s.execute(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value`, [NOTES]);

const SHOTS = process.env.KORVANE_SLIDES_SHOTS;

async function shots(s, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  for (const [width, height] of [
    [1280, 820],
    [960, 640],
  ]) {
    await s.setWindowRect({ width, height }).catch(() => {});
    for (const theme of ['light', 'neon-dark']) {
      await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode(arguments[0])', [theme]);
      await s.executeAsync('setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(arguments[0])), 300)');
      writeFileSync(join(SHOTS, `${name}-${width}-${theme}.png`), Buffer.from(await s.screenshot(), 'base64'));
    }
  }
  await s.execute('window.__KORVANE_AUTOMATION__.setThemeMode("light")');
  await s.setWindowRect({ width: 1280, height: 820 }).catch(() => {});
}

async function receipts(examId) {
  return (await portal.query(`/__control/exams/submissions?examId=${encodeURIComponent(examId)}`)).submissions;
}

test('a deck typed in the host survives a reload and a kill, and reaches the portal', { timeout: 5 * 60_000 }, async () => {
  const examId = `e2e-slides-${Date.now()}`;
  const title = `Presentation ${examId}`;
  await publishPracticalExam(portal, { id: examId, title, schoolId: CAMPUS, subjectName: 'Biology', body: '<p>Present the cell.</p>' });

  let s = await openExamHost(driver, portal);
  try {
    await signInStudent(s, STUDENT);
    await enterExamRoom(s);
    await openExamFromRoom(s, title);
    assert.deepEqual(await slideNames(s), ['Slide 1: Click to add title']);

    // A new slide of the Title Only layout, its title typed over.
    await click(s, button('New Slide'));
    await click(s, '//button[@role="menuitem"][normalize-space()="Title Only"]');
    await click(s, '//div[@data-element-id][normalize-space()="Slide Title"]');
    await element(s, '//textarea[@aria-label="Slide text"]');
    await type(s, [{ type: 'keyDown', value: CONTROL }, ...keys('a'), { type: 'keyUp', value: CONTROL }, ...keys('Cell Biology')]);
    await s.waitForText('Saved ✓', 10000);
    assert.deepEqual(await slideNames(s), ['Slide 1: Click to add title', 'Slide 2: Cell Biology']);
    // The slideshow from the keyboard in the real window: on, never past the end, Escape closes.
    await click(s, '//button[@role="tab"][normalize-space()="SlideShow"]');
    await click(s, button('From Beginning'));
    const showPosition = () =>
      s.execute(`return document.querySelector('[role=dialog][aria-label=Slideshow] .kv-sl-show__position')?.textContent ?? null`);
    await waitFor(async () => (await showPosition()) === '1 / 2', { what: 'the show at slide 1' });
    await type(s, keys('\uE014\uE014'));
    await waitFor(async () => (await showPosition()) === '2 / 2', { what: 'the show at slide 2' });
    await type(s, keys('\uE00C'));
    await waitFor(async () => (await showPosition()) === null, { what: 'the show closed' });
    await click(s, '//button[@role="tab"][normalize-space()="Home"]');

    if (SHOTS) {
      await click(s, '//div[@aria-label="Slide canvas"]/..');
      await shots(s, 'slides-editor');
      await click(s, button('New Slide'));
      await shots(s, 'slides-chooser');
      await click(s, button('New Slide'));
      await click(s, '//button[@role="tab"][normalize-space()="SlideShow"]');
      await click(s, button('From Beginning'));
      await shots(s, 'slides-show');
      await type(s, keys('\uE00C'));
      await click(s, '//button[@role="tab"][normalize-space()="Home"]');
    }

    // A reload of the page: the exam opens again from its stored answer.
    await s.execute('location.reload()');
    await waitFor(() => s.execute('return window.__KORVANE_AUTOMATION__ !== undefined'), { what: 'the page again' });
    await examRoomShown(s);
    await openExamFromRoom(s, title);
    assert.deepEqual(await slideNames(s), ['Slide 1: Click to add title', 'Slide 2: Cell Biology']);

    // Notes for the new slide, saved, then the host killed.
    await click(s, '//button[@aria-label="Slide 2: Cell Biology"]');
    await click(s, NOTES);
    await type(s, keys('Mitochondria first.'));
    await s.waitForText('Saved ✓', 10000);
    process.kill(onlyHostPid(driver), 'SIGKILL');
    await s.quit();

    s = await openExamHost(driver, portal);
    await examRoomShown(s);
    await openExamFromRoom(s, title);
    assert.deepEqual(await slideNames(s), ['Slide 1: Click to add title', 'Slide 2: Cell Biology']);
    await click(s, '//button[@aria-label="Slide 2: Cell Biology"]');
    assert.equal(await notesText(s), 'Mitochondria first.');
    if (SHOTS) {
      await click(s, '//button[@role="tab"][normalize-space()="Design"]');
      await click(s, button('Sky'));
      await click(s, '//button[@role="tab"][normalize-space()="Transitions"]');
      await click(s, button('Fade'));
      await shots(s, 'slides-themed');
    }

    await click(s, button('Submit Exam'));
    await click(s, button('Review & Submit'));
    const confirm = await element(s, '//input[@placeholder="Type SUBMIT"]');
    await s.cmd('POST', `/element/${confirm}/value`, { text: 'submit' });
    await click(s, button('Confirm & Submit'));
    await s.waitForText('Practical Exam Submitted!', 30000);

    const [received, ...others] = await waitFor(
      async () => {
        const rows = await receipts(examId);
        return rows.length > 0 && rows[0].status !== null ? rows : undefined;
      },
      { what: 'the submission at the portal', timeoutMs: 30000 },
    );
    assert.deepEqual(others, []);
    assert.equal(received.accepted, true);
    const answers = typeof received.answers === 'string' ? JSON.parse(received.answers) : received.answers;
    assert.equal(answers.length, 1);
    const work = JSON.parse(answers[0].openAnswer);
    assert.equal(work.__multiTool, true);
    const deck = JSON.parse(work.presentation);
    assert.equal(deck.version, 2);
    assert.equal(deck.slides.length, 2);
    assert.equal(deck.slides[1].layout, 'titleOnly');
    assert.equal(deck.slides[1].notes, 'Mitochondria first.');
    const titles = deck.slides.map((slide) => slide.elements.find((e) => e.style.bold)?.content);
    assert.deepEqual(titles, ['Click to add title', 'Cell Biology']);
    assert.ok(Number.isFinite(Date.parse(deck.meta.updatedAt)));
  } finally {
    await s.quit();
  }
});
