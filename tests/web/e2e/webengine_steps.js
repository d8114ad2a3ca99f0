// The editor's browser test as steps the QtWebEngine driver runs every quarter second (see
// webengine_driver.cpp): one step a call, a text for each step done, "DONE ok ..." at the end
// and "DONE ..." with the reason when a step fails. State is kept on the page.
(() => {
  const run = (window.__engineTest ??= { step: 'load', calls: 0, since: 0 });
  const q = (selector) => document.querySelector(selector);
  const stats = window.__veltranoStudio;
  run.calls++;
  const waited = () => run.calls - run.since;
  const key = (name, options = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, ...options }));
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
    case 'export':
    case 'export-edited':
    case 'export-gif': {
      const saved = q('[data-testid="saved-path"]');
      const message = q('[data-testid="export-message"]');
      if (message) return `DONE ${message.textContent}`;
      if (!saved) return '';
      const result = { savedPath: saved.textContent.trim(), ...stats.lastExport };
      if (run.step === 'export-gif') return `DONE ok ${JSON.stringify({ plain: run.plain, edited: run.edited, gif: result })}`;
      if (run.step === 'export-edited') {
        // The edited session once more, as an animated GIF 480 wide at 10 fps.
        run.edited = result;
        q('.modal-head button').click();
        return next('open-gif', 'exported the edited session');
      }
      // Then the same session edited: split at 1 s and 2 s, the middle cut out, the rest at
      // twice the speed, and exported again.
      run.plain = result;
      q('.modal-head button').click();
      return next('rewind', 'exported at 720p');
    }
    case 'rewind': {
      // Once the dialog is gone (the keys do not reach the editor while it is open), back to
      // the start a second at a time.
      if (q('.modal')) return waited() > 20 ? 'DONE the export dialog stays open' : '';
      if (Number(q('[data-testid="clock"]')?.dataset.timeUs) === 0) return next('split', '');
      if (waited() > 40) return 'DONE the playhead does not go back to the start';
      key('ArrowLeft', { shiftKey: true });
      return '';
    }
    case 'split': {
      // Shift+→ moves a second; S splits there, at 1 s and then at 2 s.
      const atUs = Number(q('[data-testid="clock"]')?.dataset.timeUs);
      const splits = q('[data-testid="clip-lane"]').querySelectorAll('.clip').length - 1;
      if (splits === 2) return next('cut', 'split at 1 s and 2 s');
      if (waited() > 80) return `DONE ${splits} splits, the playhead at ${atUs} µs`;
      const wantUs = (splits + 1) * 1e6;
      if (Math.abs(atUs - wantUs) <= 2) {
        if (run.splitAt !== wantUs) key('s');
        run.splitAt = wantUs;
      } else if (run.movedTo !== wantUs && Math.abs(atUs - (wantUs - 1e6)) <= 2) {
        run.movedTo = wantUs;
        key('ArrowRight', { shiftKey: true });
      }
      return '';
    }
    case 'cut':
    case 'speed': {
      const startUs = run.step === 'cut' ? 1_000_000 : 2_000_000;
      const lengthUs = Number(q('[data-testid="clock"]')?.dataset.durationUs);
      if (run.step === 'cut' && Math.abs(lengthUs - 3e6) < 2) return next('speed', 'the middle second cut out');
      if (run.step === 'speed' && Math.abs(lengthUs - 2e6) < 2) {
        q('[data-action="export"]').click();
        return next('choose-edited', 'the rest at twice the speed');
      }
      if (waited() > 40) return `DONE the timeline is ${lengthUs} µs long at the ${run.step}`;
      if (!q(`.selected-clip[data-clip-start="${startUs}"]`)) {
        const clip = q(`.clip[data-clip-start="${startUs}"]`);
        const box = clip?.getBoundingClientRect();
        const at = { bubbles: true, pointerId: 1, clientX: box ? box.left + box.width / 2 : 0, clientY: box ? box.top + box.height / 2 : 0 };
        clip?.dispatchEvent(new PointerEvent('pointerdown', at));
        window.dispatchEvent(new PointerEvent('pointerup', at));
        return '';
      }
      if (run.step === 'cut') key('Delete');
      else q('[data-speed="2"]')?.click();
      return '';
    }
    case 'choose-edited': {
      const choice = q('[data-resolution="720p"]');
      if (!choice) return waited() > 40 ? 'DONE no export dialog for the edited session' : '';
      choice.click();
      if (q('[data-testid="export-length"]').textContent.trim() !== '0:02.0') return `DONE the export is ${q('[data-testid="export-length"]').textContent} long`;
      q('[data-action="start-export"]').click();
      return next('export-edited', '');
    }
    case 'open-gif': {
      if (q('.modal')) return waited() > 20 ? 'DONE the export dialog stays open' : '';
      q('[data-action="export"]').click();
      return next('choose-gif', '');
    }
    case 'choose-gif': {
      if (!q('[data-format="gif"]')) return waited() > 40 ? 'DONE no export dialog for the GIF' : '';
      if (!q('[data-gif-width]')) {
        q('[data-format="gif"]').click();
        return '';
      }
      q('[data-gif-width="480"]').click();
      q('[data-gif-fps="10"]').click();
      q('[data-gif-loop="forever"]').click();
      return next('start-gif', '');
    }
    case 'start-gif': {
      q('[data-action="start-export"]').click();
      return next('export-gif', '');
    }
    default:
      return `DONE unknown step ${run.step}`;
  }
})();
