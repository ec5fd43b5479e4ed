// Runs in <head>, before the style sheet applies, so the first paint already has the stored theme
// and language. `paletteOf` stays global: the theme code of the body script resolves ids with it.
var PALETTES = ['light', 'dark', 'aquatic', 'desert', 'dusk', 'night'];

// The palette a theme choice shows: "system" (or anything that is not a palette, as when nothing
// is stored) follows the browser's colour-scheme preference.
function paletteOf(id) {
  if (PALETTES.indexOf(id) >= 0) return id;
  return matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

(function () {
  var theme = null, lang = null;
  try {
    theme = localStorage.getItem('pxk_theme');
    lang = localStorage.getItem('pxk_lang');
  } catch (e) {
    // Storage refused (a locked-down browser): the defaults apply.
  }
  document.documentElement.setAttribute('data-theme', paletteOf(theme));
  if (lang === 'en') document.documentElement.lang = 'en';
})();
