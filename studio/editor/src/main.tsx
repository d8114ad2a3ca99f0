import { render } from 'preact';
import { App } from './app';
import { pickLang } from './i18n';
import './styles.css';

const params = new URLSearchParams(window.location.search);
const lang = pickLang(params.get('lang'), navigator.language);
const sessionUrl = params.get('sessionUrl');

render(<App lang={lang} sessionUrl={sessionUrl && sessionUrl.trim() ? sessionUrl.trim() : null} />, document.getElementById('app')!);
