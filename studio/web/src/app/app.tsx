// The app's frame: the top bar, the update and notice banners, and the pane below them (the
// editor route while a session is open, else About or the recorder).

import { useEffect, useRef } from 'preact/hooks';
import type { AppState, Send } from './state';
import { textsFor, type Texts } from './texts';
import { CameraIcon, InfoIcon, MinimizeIcon, RefreshIcon } from './icons';
import { RecorderPane } from './recorder';
import { AboutPane } from './about';
import { EditorRoute, LeaveExportDialog } from './editor_route';

export function App({ state, send, connected }: { state: AppState; send: Send; connected: boolean }) {
  const { app, recorder, sessions, editor } = state;
  const t = textsFor(app.locale, app.platform);
  const editing = editor.sessionId !== null;

  useEffect(() => {
    document.documentElement.lang = app.locale === 'zh' ? 'zh-CN' : 'en';
    document.title = t.appTitle;
  }, [app.locale]);

  // The module learns that the window shows its first frame: once per page load, after the
  // first drawing with a whole state.
  const readySent = useRef(false);
  useEffect(() => {
    if (readySent.current) return;
    readySent.current = true;
    requestAnimationFrame(() => send({ intent: 'pageReady' }));
  }, []);

  const title = editing ? t.titleEditor : app.tab === 'about' ? t.titleAbout : t.titleRecorder;
  let pane;
  if (editing) pane = <EditorRoute t={t} locale={app.locale} editor={editor} sessions={sessions} send={send} />;
  else if (app.tab === 'about') pane = <AboutPane t={t} app={app} send={send} />;
  else pane = <RecorderPane t={t} app={app} recorder={recorder} sessions={sessions} send={send} />;

  return (
    <div class="frame" data-locale={app.locale} data-connected={connected ? 'yes' : 'no'}>
      <header class="top-bar">
        <span class="product-tag">{t.productName}</span>
        <span class="page-title ellipsis" data-testid="page-title" title={title}>
          {title}
        </span>
        <span class="version">{`v${app.version}`}</span>
        <div class="top-bar-right">
          {!editing && (
            <div class="ui-seg tabs" role="tablist">
              <button type="button" role="tab" aria-selected={app.tab === 'workbench'} class={app.tab === 'workbench' ? 'on' : ''}
                data-tab="workbench" onClick={() => app.tab !== 'workbench' && send({ intent: 'setTab', tab: 'workbench' })}>
                <CameraIcon />
                {t.tabWorkbench}
              </button>
              <button type="button" role="tab" aria-selected={app.tab === 'about'} class={app.tab === 'about' ? 'on' : ''}
                data-tab="about" onClick={() => app.tab !== 'about' && send({ intent: 'setTab', tab: 'about' })}>
                <InfoIcon />
                {t.tabAbout}
              </button>
            </div>
          )}
          <div class="ui-seg" role="radiogroup">
            <button type="button" role="radio" aria-checked={app.locale === 'en'} class={app.locale === 'en' ? 'on' : ''}
              data-locale="en" onClick={() => app.locale !== 'en' && send({ intent: 'setLocale', locale: 'en' })}>
              {t.localeEnglish}
            </button>
            <button type="button" role="radio" aria-checked={app.locale === 'zh'} class={app.locale === 'zh' ? 'on' : ''}
              data-locale="zh" onClick={() => app.locale !== 'zh' && send({ intent: 'setLocale', locale: 'zh' })}>
              {t.localeChinese}
            </button>
          </div>
          {!editing && app.tab === 'workbench' && (
            <button type="button" class="ui-btn" data-action="refresh-targets" disabled={recorder.busy || recorder.loadingTargets}
              onClick={() => send({ intent: 'refreshTargets' })}>
              <RefreshIcon />
              {t.refreshTargets}
            </button>
          )}
          {!editing && (
            <button type="button" class="ui-btn icon-only" data-action="minimize" title={t.minimizeToTray} aria-label={t.minimizeToTray}
              onClick={() => send({ intent: 'minimizeToTray' })}>
              <MinimizeIcon />
            </button>
          )}
        </div>
      </header>
      <Banners t={t} state={state} send={send} />
      <main class="pane">{pane}</main>
      {editor.leaveExportPending && <LeaveExportDialog t={t} send={send} />}
    </div>
  );
}

function Banners({ t, state, send }: { t: Texts; state: AppState; send: Send }) {
  const { update, notice } = state.banners;
  if (!update && notice === null) return null;
  return (
    <div class="banners">
      {update && (
        <div class="banner banner-update" data-testid="update-banner" role="status">
          <span class="banner-text">{t.updateAvailable(update.version, state.app.version)}</span>
          <button type="button" class="ui-btn primary small-btn" data-action="download-update"
            onClick={() => send({ intent: 'openLink', link: 'updateDownload' })}>
            {t.downloadUpdate}
          </button>
          <button type="button" class="ui-btn small-btn" data-action="dismiss-update" onClick={() => send({ intent: 'dismissUpdate' })}>
            {t.dismiss}
          </button>
        </div>
      )}
      {notice !== null && (
        <div class="banner banner-notice" data-testid="notice-banner" role="status">
          <span class="banner-text">{notice}</span>
          <button type="button" class="ui-btn small-btn" data-action="dismiss-notice" onClick={() => send({ intent: 'dismissNotice' })}>
            {t.dismiss}
          </button>
        </div>
      )}
    </div>
  );
}
