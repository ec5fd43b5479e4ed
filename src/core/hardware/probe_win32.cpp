// The Windows hardware probe: one PowerShell run of the probe script, through run_hidden.

#include <string_view>

#include "common/process/process.hpp"
#include "core/hardware/probe.hpp"

namespace pxk::hardware::probe {

namespace {

// Sixteen statements joined by ";". Until the second $ErrorActionPreference any failing query
// ends the script with a failure status; the tool checks after it may fail quietly. The output is
// one compact JSON object (see hardware_probe.hpp). Every backslash is one character of the
// script; PowerShell must receive it unchanged after -Command.
constexpr std::string_view kScript =
    R"ps($ErrorActionPreference='Stop';)ps"
    R"ps([Console]::OutputEncoding=[Text.Encoding]::UTF8;)ps"
    R"ps($g=@(Get-CimInstance Win32_VideoController | Select-Object Name,PNPDeviceID,DriverVersion);)ps"
    R"ps($cp=Get-CimInstance Win32_Processor | Select-Object -First 1;)ps"
    R"ps($m=(Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory;)ps"
    R"ps($os=Get-CimInstance Win32_OperatingSystem;)ps"
    R"ps($o=("$($os.Caption) $($os.Version)").Trim();)ps"
    R"ps($v=@(Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}' -ErrorAction SilentlyContinue | ForEach-Object { $p=Get-ItemProperty $_.PSPath -ErrorAction SilentlyContinue; if($p.MatchingDeviceId){[pscustomobject]@{id=$p.MatchingDeviceId;mem=$p.'HardwareInformation.qwMemorySize'}} });)ps"
    R"ps($dr=(Get-Item $env:LOCALAPPDATA).PSDrive;)ps"
    R"ps($ErrorActionPreference='Continue';)ps"
    R"ps($qrx=if($env:QRX_PATH){Split-Path -Leaf $env:QRX_PATH.TrimEnd('\')}else{$null};)ps"
    R"ps($dk=if(Get-Command docker -ErrorAction SilentlyContinue){(docker --version 2>$null) -replace '^Docker version ([^,]+).*','$1'}else{$null};)ps"
    R"ps($pc=Get-Command python -ErrorAction SilentlyContinue;)ps"
    R"ps($py=if($pc -and $pc.Source -notlike '*WindowsApps*'){(python --version 2>&1 | Out-String).Trim() -replace '^Python ',''}else{$null};)ps"
    R"ps(if($py -notmatch '^[0-9]'){$py=$null};)ps"
    R"ps([pscustomobject]@{gpus=$g;cpu=$cp.Name;cores=$cp.NumberOfCores;threads=$cp.NumberOfLogicalProcessors;ram=$m;ramfree=$os.FreePhysicalMemory;os=$o;vram=$v;root=$dr.Root;free=$dr.Free;used=$dr.Used;qrx=$qrx;docker=$dk;python=$py} | ConvertTo-Json -Depth 4 -Compress)ps";
static_assert(kScript.size() == 1482, "the probe script is 1,482 bytes");

}  // namespace

std::string run(const Config&) {
  return process::run_hidden("powershell.exe",
                             {"-NoProfile", "-NonInteractive", "-Command", std::string(kScript)});
}

}  // namespace pxk::hardware::probe
