import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function CloudPage({ store }: PageProps) {
  return <Placeholder store={store} page="cloud" />;
}
