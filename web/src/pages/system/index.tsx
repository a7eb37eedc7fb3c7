import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function SystemPage({ store }: PageProps) {
  return <Placeholder store={store} page="system" />;
}
