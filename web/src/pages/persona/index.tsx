import type { PageProps } from '../../frame/app';
import { Placeholder } from '../placeholder';

export function PersonaPage({ store }: PageProps) {
  return <Placeholder store={store} page="persona" />;
}
