// Stand-in for a page that is not built yet, so the frame can navigate.
import type { PageProps } from '../frame/page_props';
import type { PageId } from '../frame/store';
import type { TextKey } from '../i18n';

export function Placeholder({ store, page }: PageProps & { page: PageId }) {
  return (
    <section class="vtl-panel vtl-placeholder">
      <h2>{store.t(`nav.${page}` as TextKey)}</h2>
      <p class="vtl-muted">{store.t('page.comingSoon')}</p>
    </section>
  );
}
