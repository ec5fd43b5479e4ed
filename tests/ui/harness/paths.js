// Where the page tests find what the build made and where they leave their pictures.
//   PXK_UI_DIR    the build's ui folder (page.html, csp.txt); default <repo>/build/ci/ui
//   PXK_UI_SHOTS  the screenshot folder; default <PXK_UI_DIR>/../ui-shots
//   the programs (pxk, fakes/fake_arena …) are those of the build that holds PXK_UI_DIR
const path = require('node:path');

const repo = path.resolve(__dirname, '..', '..', '..');
const uiBuildDir = process.env.PXK_UI_DIR || path.join(repo, 'build', 'ci', 'ui');
const buildDir = path.dirname(uiBuildDir);
const shotsDir = process.env.PXK_UI_SHOTS || path.join(uiBuildDir, '..', 'ui-shots');
const uiSourceDir = path.join(repo, 'src', 'server', 'ui');

module.exports = { repo, uiBuildDir, buildDir, shotsDir, uiSourceDir };
