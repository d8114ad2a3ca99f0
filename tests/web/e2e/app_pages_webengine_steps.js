// Steps run in the app page by editor_webengine_driver every quarter second (see
// app_pages_webengine.mjs): each call checks what is drawn now and acts once.
(() => {
  const s = (window.__appSteps ??= { phase: 'recorder', seen: {} });
  const fail = (what) => `DONE failed: ${what}`;
  const q = (selector) => document.querySelector(selector);
  if (s.phase === 'recorder') {
    if (!q('.frame [data-testid="recorder"]')) return '';
    const tiles = document.querySelectorAll('.preset-tile').length;
    const cards = document.querySelectorAll('.session-card').length;
    if (tiles !== 3) return fail(`${tiles} preset tiles`);
    if (cards !== 2) return fail(`${cards} session cards`);
    // Each card's picture settled: made and shown, or the placeholder.
    const pictures = [...document.querySelectorAll('[data-testid="session-picture"]')].map((e) => e.dataset.poster);
    if (!pictures.every((p) => p === 'shown' || p === 'failed')) return '';
    s.seen.pictures = pictures;
    s.seen.pictureTitles = [...document.querySelectorAll('[data-testid="session-picture"]')].map((e) => e.title);
    const img = q('[data-testid="session-picture"] img');
    s.seen.pictureSize = img ? [img.naturalWidth, img.naturalHeight] : null;
    const [pause, stop] = [...document.querySelectorAll('.run-actions .ui-btn')].map((b) => b.getBoundingClientRect().width);
    if (!pause || !stop || Math.abs(stop / pause - 2) > 0.1) return fail(`pause ${pause} and stop ${stop} buttons`);
    s.seen.stateLine = q('[data-testid="state-line"]').textContent;
    q('[data-session-id="session-20261201-093000"] [data-action="copy-path"]').click();
    q('[data-tab="about"]').click();
    s.phase = 'about';
    return 'recorder drawn; asked for About';
  }
  if (s.phase === 'about') {
    const found = document.querySelectorAll('.feature-card');
    if (found.length !== 2) return '';
    const [a, b] = [...found].map((e) => e.getBoundingClientRect());
    s.seen.columnWidth = q('.about-column').clientWidth;
    s.seen.sideBySide = a.top === b.top && a.height === b.height;
    return `DONE ok ${JSON.stringify(s.seen)}`;
  }
  return fail(`unknown phase ${s.phase}`);
})();
