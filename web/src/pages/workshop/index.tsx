import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function WorkshopPage({ store }: PageProps) {
  return <Placeholder store={store} page="workshop" />;
}
