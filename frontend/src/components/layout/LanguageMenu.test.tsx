import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import i18n from '@/i18n';
import { syncDocumentLanguage } from '@/app/sync-document-language';
import { LanguageMenu } from './LanguageMenu';

const globe = () => document.querySelector('svg[data-turning]');

afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage('en-US');
});

describe('LanguageMenu', () => {
  it('switches the language, closes, and follows with the document language', async () => {
    await i18n.changeLanguage('zh-CN');
    const stop = syncDocumentLanguage(i18n);
    render(<LanguageMenu />);
    expect(document.documentElement.lang).toBe('zh-CN');
    fireEvent.click(screen.getByRole('button', { name: '语言' }));
    expect(screen.getByRole('menuitemradio', { name: '简体中文' }).getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(screen.getByRole('menuitemradio', { name: 'English' })));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.documentElement.lang).toBe('en');
    fireEvent.click(screen.getByRole('button', { name: 'Language' }));
    expect(screen.getByRole('menuitemradio', { name: 'English' }).getAttribute('aria-checked')).toBe('true');
    stop();
  });

  it('two clicks 500 ms apart: the globe stops turning 700 ms after the first', () => {
    vi.useFakeTimers();
    render(<LanguageMenu />);
    const trigger = screen.getByRole('button', { name: 'Language' });
    fireEvent.click(trigger);
    expect(globe()).not.toBeNull();
    act(() => vi.advanceTimersByTime(500));
    fireEvent.click(trigger);
    act(() => vi.advanceTimersByTime(199));
    expect(globe()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(globe()).toBeNull();
  });
});
