// The app page (index.html): reads its token from the address's fragment, follows the
// module's state stream and draws every screen from it.

import { render } from 'preact';
import { useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { App } from './app';
import { AppConnection, tokenFromHash, type AppState } from './state';
import '../styles.css';
import './app.css';

function Root({ token }: { token: string | null }) {
  const [state, setState] = useState<AppState | null>(null);
  const [connected, setConnected] = useState(false);
  const connection = useMemo(() => (token ? new AppConnection(token, setState, setConnected) : null), [token]);
  // Opened before the first paint rather than after it: the module's snapshot is what the
  // window waits for, and the spinner can be drawn while it travels.
  useLayoutEffect(() => {
    connection?.open();
    return () => connection?.close();
  }, [connection]);

  if (!connection) {
    // Opened without the module's token: nothing to show and nothing to send.
    return <div class="center-screen" data-state="no-token" />;
  }
  if (!state) {
    return (
      <div class="center-screen" data-state="connecting">
        <div class="spinner" />
      </div>
    );
  }
  return <App state={state} send={connection.send} connected={connected} />;
}

// The fragment is never sent to the server, in a Referer or a log; it stays in the address so
// that a reload of the web view finds the token again.
const token = tokenFromHash(window.location.hash);
render(<Root token={token} />, document.getElementById('app')!);
