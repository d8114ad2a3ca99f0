// The editor's browser test as steps the QtWebEngine driver runs every quarter second (see
// webengine_driver.cpp): one step a call, a text for each step done, "DONE ok ..." at the end
// and "DONE ..." with the reason when a step fails. State is kept on the page.
(() => {
  const run = (window.__engineTest ??= { step: 'load', calls: 0, since: 0 });
  const q = (selector) => document.querySelector(selector);
  const stats = window.__veltranoStudio;
  run.calls++;
  const waited = () => run.calls - run.since;
  const next = (step, text) => {
    run.step = step;
    run.since = run.calls;
    return text;
  };
  switch (run.step) {
    case 'load': {
      const state = q('[data-state]')?.dataset.state;
      if (state === 'error') return `DONE the session did not load: ${q('.error-message')?.textContent}`;
      if (q('.stage-error')) return `DONE the video did not play: ${q('.stage-error').textContent}`;
      if (state !== 'ready' || !(stats?.framesDrawn > 0)) return waited() > 120 ? `DONE not ready (${state})` : '';
      run.drawnBefore = stats.framesDrawn;
      q('[data-action="play"]').click();
      return next('play', `loaded in ${navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0]}`);
    }
    case 'play': {
      const drawn = stats.framesDrawn - run.drawnBefore;
      if (drawn < 20) return waited() > 60 ? `DONE drew ${drawn} frames while playing` : '';
      q('[data-action="play"]').click();
      q('[data-action="export"]').click();
      return next('choose', `played, ${drawn} frames drawn`);
    }
    case 'choose': {
      const choice = q('[data-resolution="720p"]');
      if (!choice) return waited() > 40 ? 'DONE no export dialog' : '';
      if (choice.disabled) return `DONE 720p cannot be exported: ${choice.title}`;
      choice.click();
      return next('start', '');
    }
    case 'start': {
      q('[data-action="start-export"]').click();
      return next('export', 'export started');
    }
    case 'export': {
      const saved = q('[data-testid="saved-path"]');
      if (saved) return `DONE ok ${JSON.stringify({ savedPath: saved.textContent.trim(), ...stats.lastExport })}`;
      const message = q('[data-testid="export-message"]');
      if (message) return `DONE ${message.textContent}`;
      return '';
    }
    default:
      return `DONE unknown step ${run.step}`;
  }
})();
