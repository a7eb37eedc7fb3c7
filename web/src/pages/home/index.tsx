import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function HomePage({ store }: PageProps) {
  return <Placeholder store={store} page="home" />;
}
