// Runs the page, after every part has declared itself: language first (so that no Chinese
// flashes in English), the menu word of the platform, the part's wiring, the token, then the
// first login check, which ends the boot view one way or another.
langInit();
gateHeading();
for (const wire of hooks.wire) wire();
captureToken();
for (const draw of hooks.load) draw();
checkLogin().then((ok) => {
  if (ok) start();
}, showGateError);
