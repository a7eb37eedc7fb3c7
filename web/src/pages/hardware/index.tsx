import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function HardwarePage({ store }: PageProps) {
  return <Placeholder store={store} page="hardware" />;
}
