// The standalone editor page (studio.html), the one "Open in browser" opens: the session and
// the language come from the query; a later "#lang=" in the address switches the language.

import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Editor } from './editor';
import { copyFor, langInFragment, pickLang, type Lang } from './i18n';
import './styles.css';

function StandaloneEditor({ startLang, sessionUrl }: { startLang: Lang; sessionUrl: string | null }) {
  const [lang, setLang] = useState<Lang>(() => langInFragment(window.location.hash) ?? startLang);

  useEffect(() => {
    const follow = () => {
      const asked = langInFragment(window.location.hash);
      if (asked) setLang(asked);
    };
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    document.title = copyFor(lang).appTitle;
  }, [lang]);

  return <Editor lang={lang} sessionUrl={sessionUrl} />;
}

const params = new URLSearchParams(window.location.search);
const sessionUrl = params.get('sessionUrl');
render(
  <StandaloneEditor
    startLang={pickLang(params.get('lang'), navigator.language)}
    sessionUrl={sessionUrl && sessionUrl.trim() ? sessionUrl.trim() : null}
  />,
  document.getElementById('app')!,
);
