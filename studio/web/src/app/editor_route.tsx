// The editor as a route of the app: its own bar (back, the session's title, the exported
// file's folder, reload, open in the browser) over the same editor the standalone page shows.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Editor } from '../editor';
import type { EditorState, Send, SessionSummary } from './state';
import type { Locale, Texts } from './texts';
import { BackIcon, ExternalIcon, FolderIcon, RefreshIcon } from './icons';

export function EditorRoute(props: { t: Texts; locale: Locale; editor: EditorState; sessions: SessionSummary[]; send: Send }) {
  const { t, editor, send } = props;
  // Each reload mounts a new editor, which reads the session afresh.
  const [mount, setMount] = useState(0);
  const session = props.sessions.find((s) => s.sessionId === editor.sessionId);
  const title = session
    ? t.editorTitle(session.sessionId, session.width, session.height, session.clickCount)
    : (editor.sessionId ?? '');
  return (
    <div class="editor-route" data-testid="editor-route">
      <div class="editor-bar">
        <button type="button" class="ui-btn" data-action="back" onClick={() => send({ intent: 'closeEditor' })}>
          <BackIcon />
          {t.backToRecorder}
        </button>
        <div class="editor-title ellipsis" data-testid="editor-title" title={title}>
          {title}
        </div>
        {editor.lastExportPath && (
          <button type="button" class="ui-btn" data-action="reveal-export" onClick={() => send({ intent: 'revealExport' })}>
            <FolderIcon />
            {t.openExportFolder}
          </button>
        )}
        <button type="button" class="ui-btn" data-action="reload-editor" onClick={() => setMount((n) => n + 1)}>
          <RefreshIcon />
          {t.reloadEditor}
        </button>
        <button type="button" class="ui-btn" data-action="open-in-browser"
          onClick={() => send({ intent: 'openLink', link: 'editorInBrowser' })}>
          <ExternalIcon />
          {t.openInBrowser}
        </button>
      </div>
      <div class="editor-body" data-mount={mount}>
        <Editor key={`${mount}:${editor.sessionUrl ?? ''}`} lang={props.locale} sessionUrl={editor.sessionUrl} />
      </div>
    </div>
  );
}

export function LeaveExportDialog({ t, send }: { t: Texts; send: Send }) {
  // Staying is the safe answer: it has the focus, and Escape gives it.
  const stay = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    stay.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      send({ intent: 'answerLeaveExport', leave: false });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div class="dialog-backdrop" data-testid="leave-export">
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="leave-export-question">
        <p id="leave-export-question">{t.leaveExportQuestion}</p>
        <div class="dialog-buttons">
          <button type="button" class="ui-btn" data-action="stay" ref={stay} onClick={() => send({ intent: 'answerLeaveExport', leave: false })}>
            {t.stayInEditor}
          </button>
          <button type="button" class="ui-btn danger" data-action="leave" onClick={() => send({ intent: 'answerLeaveExport', leave: true })}>
            {t.leaveExport}
          </button>
        </div>
      </div>
    </div>
  );
}
