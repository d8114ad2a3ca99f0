// The About pane: the product card with its links, the feature cards (side by side when the
// column is at least 780 px wide, stacked below that) and the version & support card.

import type { AppInfo, LinkName, Send } from './state';
import type { Texts } from './texts';
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

// The column width from which the feature cards stand side by side. Measured here rather
// than with a container query, which the embedded engines of older systems lack.
const sideBySideWidth = 780;
import { ExternalIcon, GlobeIcon, MailIcon, SparkleIcon } from './icons';

function LinkButton({ link, label, send, icon }: { link: LinkName; label: string; send: Send; icon?: JSX.Element }) {
  return (
    <button type="button" class="ui-btn link" data-link={link} onClick={() => send({ intent: 'openLink', link })}>
      {icon}
      {label}
    </button>
  );
}

export function AboutPane({ t, app, send }: { t: Texts; app: AppInfo; send: Send }) {
  const column = useRef<HTMLDivElement>(null);
  const [sideBySide, setSideBySide] = useState(false);
  useEffect(() => {
    const element = column.current;
    if (!element) return;
    const measure = () => setSideBySide(element.clientWidth >= sideBySideWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div class="about-scroll" data-testid="about">
      <div class="about-column" ref={column}>
        <section class="card product-card">
          <div class="product-row">
            <div class="product-mark">
              <SparkleIcon />
            </div>
            <div>
              <div class="product-name">{t.productName}</div>
              <div class="muted small" data-testid="version-line">
                {t.versionLine(app.version, app.isPackaged)}
              </div>
            </div>
          </div>
          <h1 class="about-headline">{t.aboutHeadline}</h1>
          <p class="about-intro">{t.aboutIntro}</p>
          <div class="link-row">
            <LinkButton link="website" label={t.linkWebsite(app.websiteDomain)} send={send} icon={<GlobeIcon />} />
            <LinkButton link="webStudio" label={t.linkWebStudio} send={send} icon={<ExternalIcon />} />
            <LinkButton link="features" label={t.linkFeatures} send={send} />
            <LinkButton link="download" label={t.linkDownload} send={send} />
          </div>
        </section>

        <h2 class="heading section-heading">{t.featuresHeading}</h2>
        <div class={`feature-cards${sideBySide ? ' side-by-side' : ''}`} data-testid="features">
          {t.features.map((feature, index) => (
            <section key={index} class="card feature-card">
              <h3>{feature.title}</h3>
              <p>{feature.body}</p>
            </section>
          ))}
        </div>

        <section class="card support-card">
          <h2 class="heading">{t.versionHeading}</h2>
          <div class="link-row">
            <LinkButton link="support" label={t.linkSupport(app.supportMail)} send={send} icon={<MailIcon />} />
            <LinkButton link="terms" label={t.linkTerms} send={send} />
            <LinkButton link="privacy" label={t.linkPrivacy} send={send} />
          </div>
        </section>
      </div>
    </div>
  );
}
