# Kembra auto-updater
$PidToWait = {{PID_TO_WAIT}}
$TargetExe = '{{TARGET_EXE}}'
$DownloadUrl = '{{DOWNLOAD_URL}}'
$TitleText = '{{TITLE_TEXT}}'
$DownloadingText = '{{DOWNLOADING_TEXT}}'
$RetryingText = '{{RETRYING_TEXT}}'
$InstallingText = '{{INSTALLING_TEXT}}'
$FailedText = '{{FAILED_TEXT}}'

# Written by the program just before it ends, started hidden with the program's process id to wait for. The values
# above stand in single quotes with every kind of single quotation mark doubled, so they are taken literally.
# Every path goes to the file cmdlets as -LiteralPath: a folder name may hold '[' or ']'. For the same reason programs
# are started through .NET, not Start-Process, which resolves its path as a wildcard pattern in Windows PowerShell.

Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing

# --- the window ------------------------------------------------------------------------------------------------------

$form = New-Object System.Windows.Forms.Form
$form.Text = $TitleText
$form.Size = New-Object System.Drawing.Size(440, 200)
$form.StartPosition = 'CenterScreen'
$form.FormBorderStyle = 'FixedDialog'
$form.MaximizeBox = $false
$form.MinimizeBox = $false
$form.TopMost = $true
$form.BackColor = [System.Drawing.Color]::FromArgb(26, 26, 46)

$titleLabel = New-Object System.Windows.Forms.Label
$titleLabel.Text = $TitleText
$titleLabel.ForeColor = [System.Drawing.Color]::FromArgb(233, 69, 96)
$titleLabel.Font = New-Object System.Drawing.Font('Segoe UI', 11, [System.Drawing.FontStyle]::Bold)
$titleLabel.Size = New-Object System.Drawing.Size(400, 25)
$titleLabel.Location = New-Object System.Drawing.Point(20, 15)
$titleLabel.TextAlign = 'MiddleCenter'
$form.Controls.Add($titleLabel)

$statusLabel = New-Object System.Windows.Forms.Label
$statusLabel.Text = $DownloadingText
$statusLabel.ForeColor = [System.Drawing.Color]::White
$statusLabel.Font = New-Object System.Drawing.Font('Segoe UI', 9)
$statusLabel.Size = New-Object System.Drawing.Size(400, 42)
$statusLabel.Location = New-Object System.Drawing.Point(20, 45)
$statusLabel.TextAlign = 'MiddleCenter'
$form.Controls.Add($statusLabel)

$progressBar = New-Object System.Windows.Forms.ProgressBar
$progressBar.Size = New-Object System.Drawing.Size(380, 20)
$progressBar.Location = New-Object System.Drawing.Point(25, 100)
$progressBar.Style = 'Marquee'
$progressBar.MarqueeAnimationSpeed = 30
$form.Controls.Add($progressBar)

# No message loop of its own: the window's events are pumped at the points below only.
$form.Show()
[System.Windows.Forms.Application]::DoEvents()

# The status label's current text, with the window's title as caption.
function Show-UpdateError {
    [void][System.Windows.Forms.MessageBox]::Show($statusLabel.Text, $form.Text,
        [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Error)
}

# Through the shell, as Start-Process does, so an installer that asks for elevation gets it. Throws when the program
# cannot be started.
function Start-Executable([string]$path) {
    $startInfo = New-Object System.Diagnostics.ProcessStartInfo
    $startInfo.FileName = $path
    $startInfo.UseShellExecute = $true
    [void][System.Diagnostics.Process]::Start($startInfo)
}

# Without arguments, so the program comes back in its start mode. A restart that fails changes nothing that follows.
function Start-InstalledVersion {
    try {
        if (Test-Path -LiteralPath $TargetExe) {
            Start-Executable $TargetExe
        }
    } catch {
    }
}

function Test-DownloadSize {
    return (Test-Path -LiteralPath $tempFile) -and ((Get-Item -LiteralPath $tempFile).Length -gt 102400)
}

# --- download --------------------------------------------------------------------------------------------------------

$tempFile = [System.IO.Path]::GetTempPath() + 'update_' + [System.Guid]::NewGuid().ToString('N') + '.exe'
$downloadSuccess = $false
$installPackage = $false

# First attempt: the .NET web client, for at most 5 minutes.
$client = $null
try {
    $protocols = [Net.SecurityProtocolType]::Tls12 -bor [Net.SecurityProtocolType]::Tls13
    [Net.ServicePointManager]::SecurityProtocol = $protocols
    $client = New-Object System.Net.WebClient
    $client.Headers.Add('Cache-Control', 'no-cache, no-store, must-revalidate')
    $client.Headers.Add('Pragma', 'no-cache')
    $client.Headers.Add('Expires', '0')
    $client.Headers.Add('User-Agent', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) KembraUpdater')
    $client.DownloadFileAsync((New-Object System.Uri($DownloadUrl)), $tempFile)
    $deadline = [DateTime]::UtcNow.AddMinutes(5)
    while ($client.IsBusy -and [DateTime]::UtcNow -lt $deadline) {
        [System.Windows.Forms.Application]::DoEvents()
        Start-Sleep -Milliseconds 50
    }
    if ($client.IsBusy) {
        $client.CancelAsync()
    } elseif (Test-DownloadSize) {
        $downloadSuccess = $true
    }
} catch {
    $downloadSuccess = $false
} finally {
    if ($null -ne $client) {
        $client.Dispose()
    }
}

# Second attempt: curl, with limits of its own. The window is not pumped while it runs.
if (-not $downloadSuccess) {
    $statusLabel.Text = $RetryingText
    [System.Windows.Forms.Application]::DoEvents()
    try {
        & curl.exe --fail --connect-timeout 15 --max-time 180 -H 'Cache-Control: no-cache' -H 'Pragma: no-cache' `
            -H 'Expires: 0' -L -s -S -o $tempFile $DownloadUrl
        if ($LASTEXITCODE -eq 0 -and (Test-DownloadSize)) {
            $downloadSuccess = $true
        }
    } catch {
        $downloadSuccess = $false
    }
}

# --- verification ----------------------------------------------------------------------------------------------------

# Both files must carry a valid signature by the same signer certificate. The same OriginalFilename means a new build
# of this executable, which must have a greater FileVersion; another name means an installer.
if ($downloadSuccess) {
    try {
        $currentSignature = Get-AuthenticodeSignature -LiteralPath $TargetExe -ErrorAction Stop
        $downloadSignature = Get-AuthenticodeSignature -LiteralPath $tempFile -ErrorAction Stop
        if ($currentSignature.Status -ne 'Valid' -or $downloadSignature.Status -ne 'Valid' -or
            $null -eq $currentSignature.SignerCertificate -or $null -eq $downloadSignature.SignerCertificate -or
            $currentSignature.SignerCertificate.Thumbprint -ne $downloadSignature.SignerCertificate.Thumbprint) {
            $downloadSuccess = $false
        }
        if ($downloadSuccess) {
            $currentInfo = (Get-Item -LiteralPath $TargetExe -ErrorAction Stop).VersionInfo
            $downloadInfo = (Get-Item -LiteralPath $tempFile -ErrorAction Stop).VersionInfo
            if ([string]::IsNullOrEmpty($currentInfo.OriginalFilename)) {
                $downloadSuccess = $false
            } elseif ([string]::IsNullOrEmpty($downloadInfo.OriginalFilename) -or
                      $downloadInfo.OriginalFilename -ne $currentInfo.OriginalFilename) {
                $installPackage = $true
            } else {
                # Parse throws on an empty or malformed version, which fails the check.
                $currentVersion = [System.Version]::Parse([string]$currentInfo.FileVersion)
                $downloadVersion = [System.Version]::Parse([string]$downloadInfo.FileVersion)
                if ($downloadVersion -le $currentVersion) {
                    $downloadSuccess = $false
                }
            }
        }
    } catch {
        $downloadSuccess = $false
    }
}

if (-not $downloadSuccess) {
    Remove-Item -LiteralPath $tempFile -Force -ErrorAction SilentlyContinue
    $progressBar.Visible = $false
    $statusLabel.ForeColor = [System.Drawing.Color]::FromArgb(255, 100, 100)
    $statusLabel.Text = $FailedText
    [System.Windows.Forms.Application]::DoEvents()
    Show-UpdateError
    $form.Close()
    Start-InstalledVersion
    exit 1
}

# --- installer -------------------------------------------------------------------------------------------------------

# Not waited for; the installer and this script stay where they are.
if ($installPackage) {
    $statusLabel.Text = $InstallingText
    try {
        Start-Executable $tempFile
        $form.Close()
        exit 0
    } catch {
        $statusLabel.Text = $FailedText
        Show-UpdateError
        Start-InstalledVersion
        $form.Close()
        exit 1
    }
}

# --- replacement -----------------------------------------------------------------------------------------------------

$statusLabel.Text = $InstallingText
[System.Windows.Forms.Application]::DoEvents()
if ($PidToWait -gt 0) {
    try {
        $program = Get-Process -Id $PidToWait -ErrorAction SilentlyContinue
        if ($null -ne $program) {
            [void]$program.WaitForExit(10000)
        }
    } catch {
    }
}
Start-Sleep -Milliseconds 1000

# A backup that an earlier run could not delete (its old file still in use by a second instance or a scanner) would
# fail every try: it goes first, and when it cannot, this run's backup takes a name of its own.
$bakFile = $TargetExe + '.old_bak'
if (Test-Path -LiteralPath $bakFile) {
    Remove-Item -LiteralPath $bakFile -Force -ErrorAction SilentlyContinue
    if (Test-Path -LiteralPath $bakFile) {
        $bakFile = $TargetExe + '.' + [System.Guid]::NewGuid().ToString('N') + '.old_bak'
    }
}

# The program may still hold its file: a failed try puts the backup back and waits a second.
$replaced = $false
for ($attempt = 1; $attempt -le 15 -and -not $replaced; $attempt++) {
    try {
        if (Test-Path -LiteralPath $bakFile) {
            throw 'the backup of an earlier try is in the way'
        }
        if (Test-Path -LiteralPath $TargetExe) {
            Rename-Item -LiteralPath $TargetExe -NewName ([System.IO.Path]::GetFileName($bakFile)) -Force `
                -ErrorAction Stop
        }
        Move-Item -LiteralPath $tempFile -Destination $TargetExe -Force -ErrorAction Stop
        $replaced = $true
    } catch {
        if ((Test-Path -LiteralPath $bakFile) -and -not (Test-Path -LiteralPath $TargetExe)) {
            Move-Item -LiteralPath $bakFile -Destination $TargetExe -Force -ErrorAction SilentlyContinue
        }
        Start-Sleep -Milliseconds 1000
        [System.Windows.Forms.Application]::DoEvents()
    }
}

if (-not $replaced) {
    $progressBar.Visible = $false
    $statusLabel.Text = $FailedText
    [System.Windows.Forms.Application]::DoEvents()
    Show-UpdateError
    Start-InstalledVersion
    Remove-Item -LiteralPath $tempFile -Force -ErrorAction SilentlyContinue
    $form.Close()
    exit 1
}

if (Test-Path -LiteralPath $bakFile) {
    Remove-Item -LiteralPath $bakFile -Force -ErrorAction SilentlyContinue
}

# --- restart and clean-up --------------------------------------------------------------------------------------------

Start-Sleep -Milliseconds 500
Start-InstalledVersion
Start-Sleep -Milliseconds 500
$form.Close()

try {
    $ownPath = $MyInvocation.MyCommand.Path
    if ($ownPath -and (Test-Path -LiteralPath $ownPath)) {
        Remove-Item -LiteralPath $ownPath -Force -ErrorAction Stop
    }
} catch {
}
