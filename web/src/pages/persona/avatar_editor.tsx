// The custom companion's avatar: pick an image, frame it, send it to the clock.
import { useEffect, useState } from 'preact/hooks';
import { encodeAvatar, type AvatarEncoding } from '../../codec/avatar';
import { clockOnline, useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import type { TextKey } from '../../i18n';
import { section, type Config } from '../hardware/editor';
import { AVATAR_OFFSET_MAX, AVATAR_ZOOM, INITIAL_FRAMING, REFRESH_AFTER_AVATAR_MS, clampEditorOffset, clampEditorZoom, clockCustomName } from './logic';
import type { Profile } from './names';
import { ActButton, OfflineNote } from './shared';

export function AvatarEditor({ store, profile }: PageProps & { profile: Profile }) {
  const t = store.t;
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [framing, setFraming] = useState<{ zoom: number; offsetX: number; offsetY: number }>({ ...INITIAL_FRAMING });
  const [encoded, setEncoded] = useState<AvatarEncoding | null>(null);
  const uploading = useAction();
  const online = clockOnline(store);
  useEffect(() => {
    if (!image) return setEncoded(null);
    try {
      setEncoded(encodeAvatar(image, framing));
    } catch {
      setEncoded(null);
    }
  }, [image, framing]);
  const pick = (file: File) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      setFraming({ ...INITIAL_FRAMING });
      setImage(img);
      URL.revokeObjectURL(url);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      store.showFailureText(t('ps.avatarUnreadable'));
    };
    img.src = url;
  };
  const upload = async () => {
    if (!encoded) return;
    try {
      await store.invoke('upload_custom_avatar', {
        rleBytes: Array.from(encoded.rle),
        avatarName: profile.nickname,
        greeting: profile.greeting,
        pngB64: encoded.pngB64,
        ttsVoice: profile.tts_voice,
        ttsRate: profile.tts_rate,
      });
      // The clock names the custom companion by the configuration's custom
      // name: its own nickname, never the name the previous companion had.
      const config = JSON.parse(JSON.stringify(store.state.deviceConfig)) as Config;
      section(config, 'persona').avatar_id = 'custom';
      section(config, 'persona').custom_name = clockCustomName(profile.nickname, '');
      store.setDeviceConfig(config);
      store.setDeviceConfig(await store.invoke('device_config_set', { config }).catch(() => config));
      store.showToast(t('ps.avatarUploaded'));
      setTimeout(() => void store.refresh(), REFRESH_AFTER_AVATAR_MS);
    } catch (e) {
      store.showFailure('ps.avatarFailed', e);
    }
  };
  const slider = (key: 'zoom' | 'offsetX' | 'offsetY', min: number, max: number, step: number) => (
    <label class="vtl-form-row">
      <span>{t(`ps.avatar.${key}` as TextKey)}</span>
      <input type="range" data-testid={`avatar-${key}`} min={min} max={max} step={step} value={framing[key]} onInput={(e) => {
          const v = (e.target as HTMLInputElement).valueAsNumber;
          setFraming({ ...framing, [key]: key === 'zoom' ? clampEditorZoom(v) : clampEditorOffset(v) });
        }} />
      <span class="vtl-value">{framing[key]}</span>
    </label>
  );
  return (
    <div class="vtl-form-grid" data-testid="avatar-editor">
      <h3>{t('ps.avatarTitle')}</h3>
      <div class="vtl-row">
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.avatarFile')}</span>
          <input type="file" accept="image/*" data-testid="avatar-file" onChange={(e) => {
              const input = e.target as HTMLInputElement;
              const file = input.files?.[0];
              input.value = '';
              if (file) pick(file);
            }} />
        </label>
        {encoded ? <img data-testid="avatar-preview" src={encoded.pngDataUrl} width={88} height={88} alt={t('ps.avatarPreview')} /> : null}
        {/* Nothing to send before an image is picked: the action waits, and says for what. */}
        <ActButton action={uploading} primary testid="avatar-upload" disabled={!online || !encoded} label={t('ps.avatarUpload')} busyLabel={t('ps.busy.uploading')} onRun={upload} />
        {encoded ? null : (
          <span class="vtl-muted" data-testid="avatar-needs-image">
            {t('ps.avatarPick')}
          </span>
        )}
        <OfflineNote store={store} testid="avatar-offline" />
      </div>
      {slider('zoom', AVATAR_ZOOM.min, AVATAR_ZOOM.max, AVATAR_ZOOM.step)}
      {slider('offsetX', -AVATAR_OFFSET_MAX, AVATAR_OFFSET_MAX, 1)}
      {slider('offsetY', -AVATAR_OFFSET_MAX, AVATAR_OFFSET_MAX, 1)}
    </div>
  );
}
