// Theme choice: "system" or one of the palettes, stored in localStorage pxk_theme and applied at
// once, without a reload. `paletteOf` comes from the head script.

// In the order of the settings drop-down; the names are table texts (English through `EN`).
const THEMES = [
  { id: 'system', name: '系统' },
  { id: 'light', name: '浅色' },
  { id: 'dark', name: '深色' },
  { id: 'aquatic', name: '水生' },
  { id: 'desert', name: '沙漠' },
  { id: 'dusk', name: '黄昏' },
  { id: 'night', name: '夜空' },
];

function themePref() {
  let id = null;
  try {
    id = localStorage.getItem('pxk_theme');
  } catch (e) {
    // Storage refused: the default.
  }
  return THEMES.some((t) => t.id === id) ? id : 'system';
}

function applyTheme(id) {
  try {
    localStorage.setItem('pxk_theme', id);
  } catch (e) {
    // Storage refused: the theme still applies to this page.
  }
  document.documentElement.setAttribute('data-theme', paletteOf(id));
}

hooks.wire.push(function wireTheme() {
  matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
    if (themePref() === 'system') document.documentElement.setAttribute('data-theme', paletteOf('system'));
  });
});
