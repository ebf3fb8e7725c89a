// The Settings page's form state: the draft over the stored settings, the
// errors beside fields, and the save with its version (a stale one tells the
// user the settings changed elsewhere and shows them as they are now).
import { useCallback, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import type { Settings } from '@/api/settings';
import { asApiFailure, type ApiFailure } from '@/features/devices/queries/api-failure';
import { checkDraft, draftOf, shownField, draftWrite, isDirty, sameFormPart, type FieldErrors, type SettingsDraft } from './settings-form';
import { settingsKeys, settingsQuery, useSaveSettings } from './settings-queries';

/** What the form says above its Save button after the last save. */
export type FormNotice = { kind: 'saved' } | { kind: 'conflict' } | { kind: 'invalid'; text: string } | { kind: 'failed'; failure: ApiFailure } | null;

export interface SettingsForm {
  draft: SettingsDraft;
  initial: SettingsDraft;
  errors: FieldErrors;
  notice: FormNotice;
  dirty: boolean;
  saving: boolean;
  update: (change: (draft: SettingsDraft) => SettingsDraft) => void;
  /** Checks and saves; resolves to the path of the first field in error, if any. */
  save: () => Promise<string | null>;
  discard: () => void;
}

export function useSettingsForm(stored: Settings): SettingsForm {
  const client = useQueryClient();
  const saveMutation = useSaveSettings();
  const [base, setBase] = useState(stored);
  const [draft, setDraft] = useState(() => draftOf(stored));
  const [errors, setErrors] = useState<FieldErrors>({});
  const [notice, setNotice] = useState<FormNotice>(null);

  // Newer stored settings: an untouched form shows them; an edited one keeps
  // its edits when only the mutes changed (the page's own mute menus), and
  // otherwise stays on its version, so that its save is refused as stale.
  if (stored !== base && stored.version !== base.version) {
    if (!isDirty(draft, base)) {
      setBase(stored);
      setDraft(draftOf(stored));
    } else if (sameFormPart(stored, base)) {
      setBase(stored);
    }
  } else if (stored !== base && stored.version === base.version) {
    setBase(stored);
  }

  const initial = draftOf(base);
  const dirty = isDirty(draft, base);

  const update = useCallback((change: (d: SettingsDraft) => SettingsDraft) => {
    setDraft(change);
    setNotice((n) => (n?.kind === 'saved' ? null : n));
  }, []);

  const discard = useCallback(() => {
    setDraft(draftOf(base));
    setErrors({});
    setNotice(null);
  }, [base]);

  const save = async (): Promise<string | null> => {
    const found = checkDraft(draft, initial);
    setErrors(found);
    const first = Object.keys(found)[0];
    if (first) {
      setNotice(null);
      return first;
    }
    // The mutes as stored now: the form does not edit them.
    const latest = client.getQueryData<Settings | null>(settingsKeys.object());
    const onTop = latest && latest.version === base.version ? latest : base;
    try {
      const outcome = await saveMutation.mutateAsync(draftWrite(draft, onTop));
      if (outcome.kind === 'saved') {
        setBase(outcome.settings);
        setDraft(draftOf(outcome.settings));
        setNotice({ kind: 'saved' });
        return null;
      }
      if (outcome.kind === 'conflict') {
        // Saved elsewhere meanwhile: the page shows what is stored now.
        const now = (await client.fetchQuery({ ...settingsQuery(), staleTime: 0 })) ?? base;
        setBase(now);
        setDraft(draftOf(now));
        setNotice({ kind: 'conflict' });
        return null;
      }
      const field = shownField(outcome.field, draft);
      if (field) {
        setErrors({ [field]: { text: outcome.message } });
        setNotice(null);
        return field;
      }
      setNotice({ kind: 'invalid', text: outcome.message });
      return null;
    } catch (err) {
      setNotice({ kind: 'failed', failure: asApiFailure(err) });
      return null;
    }
  };

  return { draft, initial, errors, notice, dirty, saving: saveMutation.isPending, update, save, discard };
}
