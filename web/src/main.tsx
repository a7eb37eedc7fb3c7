import { render } from 'preact';
import './style.css';
import { invoke, listen, onEventsReconnected } from './bridge';
import { App } from './frame/app';
import { FrameStore, documentEnvironment } from './frame/store';

const store = new FrameStore({ invoke, listen }, documentEnvironment());
onEventsReconnected(() => void store.reload());
render(<App store={store} />, document.getElementById('root') as HTMLElement);
void store.start();
