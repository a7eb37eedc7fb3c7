import { render } from 'preact';
import './style.css';
import './pages.css';
import './frame/layout.css';
import { invoke, listen, onConnectionChange, onEventsReconnected } from './bridge';
import { App } from './frame/app';
import { pushNoteCard } from './frame/rich_card';
import './frame/unsaved';
import { FrameStore, documentEnvironment } from './frame/store';

const store = new FrameStore({ invoke, listen }, documentEnvironment());
store.richCardPusher = (card) => void pushNoteCard(store, card);
onEventsReconnected(() => void store.reload());
onConnectionChange((lost) => store.setConnectionLost(lost));
render(<App store={store} />, document.getElementById('root') as HTMLElement);
void store.start();
