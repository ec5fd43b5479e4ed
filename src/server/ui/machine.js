// The "本机信息" tab: this PC's GPU, memory, CPU, system and disk from the hardware probe, and how
// much memory a model can use. The first profile is kept; "重新检测" probes again.

const HW_PLACEHOLDER = '<div class="shimmer"></div>';

// A GPU of the maker: its vendor text followed by its vendor id names the brand or its PCI id.
function isMakerGpu(gpu) {
  const text = (strOf(gpu.vendor) + strOf(gpu.vendor_id)).toLowerCase();
  return text.includes('norvane') || text.includes('1f7b');
}

// An integrated GPU: its name holds one of the maker's integrated GPU names (a setting of the
// build), or it has less than 2 GB of its own memory.
function isIntegratedGpu(gpu) {
  const name = strOf(gpu.name).toLowerCase();
  if (BUILD.integrated_gpus.some((n) => name.includes(n.toLowerCase()))) return true;
  return typeof gpu.memory_gb === 'number' && gpu.memory_gb < 2;
}

const gb = (value) => (typeof value === 'number' ? value : null);

// How much memory a model can use, {gb (null when unknown), what}: the RAM when one of the
// maker's GPUs is integrated (unified memory), else the largest video memory of the maker's GPUs,
// else the RAM.
function usableMemory(profile) {
  const makers = objectsOf(profile.gpus).filter(isMakerGpu);
  if (makers.some(isIntegratedGpu)) return { gb: gb(profile.ram_gb), what: '统一内存' };
  const vram = Math.max(0, ...makers.map((g) => gb(g.memory_gb) || 0));
  return vram > 0 ? { gb: vram, what: '显存' } : { gb: gb(profile.ram_gb), what: '内存' };
}

function hwTile(label, value, { note = '', wide = false, mono = false } = {}) {
  return `<div class="tile${wide ? ' wide' : ''}">${label ? `<div class="lbl">${esc(label)}</div>` : ''}` +
    `<div class="val${mono ? ' mono' : ''}">${esc(value)}</div>${note ? `<div class="note">${esc(note)}</div>` : ''}</div>`;
}

const unknown = () => L('未知', 'Unknown');
const orUnknown = (value) => (value === null || value === undefined || value === '' ? unknown() : String(value));

function gpuColumn(profile) {
  const gpus = objectsOf(profile.gpus);
  const main = gpus.find(isMakerGpu) || gpus[0];
  if (!main) return hwTile('', '没有检测到显卡', { note: '可以用 CPU 运行小模型', wide: true });
  const integrated = isIntegratedGpu(main);
  let tiles = hwTile('GPU', strOf(main.name), { note: integrated ? '集成显卡' : '独立显卡' });
  if (integrated) {
    const ram = gb(profile.ram_gb);
    tiles += hwTile('可用于模型的内存', L('约 ', 'about ') + (ram === null ? '?' : ram) + ' GB', { note: '与系统共享（统一内存）' });
  } else {
    tiles += hwTile('VRAM', orUnknown(gb(main.memory_gb)) + ' GB');
  }
  tiles += hwTile('驱动版本', orUnknown(strOf(main.driver_version)));
  tiles += hwTile('设备 ID', `${strOf(main.vendor_id) || '?'}:${strOf(main.device_id) || '?'}`, { mono: true });
  for (const other of gpus.filter((g) => g !== main)) tiles += hwTile('其他显卡', strOf(other.name), { wide: true });
  if (!integrated) return tiles;
  const info = ON_WINDOWS
    ? '集成显卡与 CPU 共享系统内存。可运行的模型规模取决于系统内存容量，以及 BIOS / Norvane Software 中为显卡分配的显存。'
    : L('集成显卡与 CPU 共享系统内存。可运行的模型规模取决于系统内存容量，以及 BIOS 中划给显卡的显存和内核参数（如 norvanegpu、ttm 的显存上限）。',
      'The integrated GPU shares system memory with the CPU. The model size it can run depends on the system memory, on the video memory given to the GPU in the BIOS and on kernel parameters (such as the memory limits of norvanegpu and ttm).');
  return tiles + `<div class="info wide">${icon('info')}<span>${esc(info)}</span></div>`;
}

function systemColumn(profile) {
  const usable = usableMemory(profile);
  return hwTile('CPU', orUnknown(strOf(profile.cpu))) +
    hwTile('RAM', orUnknown(gb(profile.ram_gb)) + ' GB') +
    hwTile('操作系统', strOf(profile.os)) +
    hwTile('剩余磁盘', orUnknown(gb(profile.disk_free_gb)) + ' GB') +
    hwTile('可用于模型', usable.gb === null ? unknown() : L('约 ', 'about ') + usable.gb + ' GB', { note: usable.what, wide: true });
}

let hwProfile = null; // the first profile's promise, reused until "重新检测"

// The machine's profile: the kept one, or a new probe when forced or when none is kept (a failed
// probe is not kept).
function hardware(force) {
  if (force || !hwProfile) {
    const probe = api('GET', '/hardware');
    hwProfile = probe;
    probe.catch(() => {
      if (hwProfile === probe) hwProfile = null;
    });
  }
  return hwProfile;
}

async function loadHw(force) {
  const body = $('hwBody');
  if (force) body.innerHTML = HW_PLACEHOLDER;
  let profile;
  try {
    profile = (await hardware(force)) || {};
  } catch (e) {
    body.innerHTML = `<div class="empty err-box"><h3>检测失败</h3><p>${esc(e.message)}</p></div>`;
    return;
  }
  body.innerHTML = `<div class="cols2"><section><h3>显卡</h3><div class="tiles2">${gpuColumn(profile)}</div></section>` +
    `<section><h3>系统</h3><div class="tiles2">${systemColumn(profile)}</div></section></div>`;
}

hooks.load.push(function drawMachineTab() {
  $('tab-machine').innerHTML = '<div class="page-head"><div><h1>本机信息</h1>' +
    '<p class="muted">Assistant 依据以上信息评估可运行的模型规模及适用后端。</p></div><div class="head-btns">' +
    `<button type="button" id="hwRedetect" class="btn">${icon('refresh')}<span>重新检测</span></button></div></div>` +
    `<div id="hwBody">${HW_PLACEHOLDER}</div>`;
});

hooks.wire.push(function wireMachine() {
  $('tab-machine').addEventListener('click', (e) => {
    if (e.target.closest('#hwRedetect')) loadHw(true);
  });
});
hooks.tabs.machine = () => loadHw(false);
