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
      // An edit first: the click's zoom is removed (selected, then Delete), which the page
      // saves through the studio server; it is undone once saved, so the export below
      // still shows the zoom.
      const zoom = q('[data-segment-id="auto-1"]');
      if (!zoom) return 'DONE the click made no zoom';
      zoom.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }));
      return next('remove', `loaded in ${navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0]}`);
    }
    case 'remove': {
      // A step later, once the page has drawn the selection.
      if (!q('[data-segment-id="auto-1"].selected')) return waited() > 20 ? 'DONE the zoom was not selected' : '';
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
      return next('removed', '');
    }
    case 'removed':
    case 'restored': {
      const removed = run.step === 'removed';
      const save = q('[data-save]')?.dataset.save;
      if (save === 'failed' || save === 'conflict') return `DONE the edit was not saved (${save})`;
      if (save !== 'saved' || Boolean(q('[data-segment-id="auto-1"]')) === removed) {
        return waited() > 80 ? `DONE no saved edit (${save})` : '';
      }
      // What the server holds now, read back from it.
      if (!run.reading) {
        const sessionUrl = new URL(location.href).searchParams.get('sessionUrl');
        run.reading = fetch(`${sessionUrl.replace(/\/+$/, '')}/project.kettu`, { cache: 'no-store' })
          .then((reply) => reply.json())
          .then((project) => { run.stored = project.zoomSegments.map((zoom) => zoom.id).join(','); })
          .catch((error) => { run.stored = `unreadable: ${error}`; });
        return '';
      }
      if (run.stored === undefined) return '';
      const stored = run.stored;
      run.reading = null;
      run.stored = undefined;
      if (stored !== (removed ? '' : 'auto-1')) return `DONE the server holds the zooms "${stored}"`;
      if (removed) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
        return next('restored', 'the removed zoom is saved on the server');
      }
      run.drawnBefore = stats.framesDrawn;
      q('[data-action="play"]').click();
      return next('play', 'the undo is saved on the server');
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
