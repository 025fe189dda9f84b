#!/usr/bin/env python3
"""Static checks of the updater script's template (updater/updater_script.ps1), which cannot be run on the build
machines (no Windows PowerShell): brackets balance outside strings and comments, every variable it reads is assigned
by it (or is one of PowerShell's own), each placeholder stands once and where the builder expects it, the file cmdlets
take literal paths, and the steps come in their order.

Its security and recovery path (the download's size, the signature and file-name checks, the two failure ends, the
installer, the backup and the replacement) cannot be tried here at all, so each of its decisions is pinned to its
exact statement text (white space and comments aside), and the decision variables and exit codes may change nowhere
else. Every run then applies a table of small faults to the template and fails when the check misses one of them.

Usage: check_updater_script.py SCRIPT
"""
import re
import sys

PLACEHOLDERS = ["PID_TO_WAIT", "TARGET_EXE", "DOWNLOAD_URL", "TITLE_TEXT", "DOWNLOADING_TEXT", "RETRYING_TEXT",
                "INSTALLING_TEXT", "FAILED_TEXT"]
AUTOMATIC = {"true", "false", "null", "lastexitcode", "myinvocation", "_"}
PATH_CMDLETS = ["Test-Path", "Get-Item", "Remove-Item", "Rename-Item", "Move-Item", "Get-AuthenticodeSignature"]

# Markers of the steps, in the order the script must run them.
STEPS = [
    "$form.Size = New-Object System.Drawing.Size(440, 200)",
    "$form.BackColor = [System.Drawing.Color]::FromArgb(26, 26, 46)",
    "$titleLabel.ForeColor = [System.Drawing.Color]::FromArgb(233, 69, 96)",
    "$titleLabel.Font = New-Object System.Drawing.Font('Segoe UI', 11, [System.Drawing.FontStyle]::Bold)",
    "$statusLabel.Text = $DownloadingText",
    "$statusLabel.Size = New-Object System.Drawing.Size(400, 42)",
    "$progressBar.Style = 'Marquee'",
    "$progressBar.MarqueeAnimationSpeed = 30",
    "$form.Show()",
    "(Get-Item -LiteralPath $tempFile).Length -gt 102400",
    "$tempFile = [System.IO.Path]::GetTempPath() + 'update_' + [System.Guid]::NewGuid().ToString('N') + '.exe'",
    "[Net.SecurityProtocolType]::Tls12 -bor [Net.SecurityProtocolType]::Tls13",
    "$client.Headers.Add('Cache-Control', 'no-cache, no-store, must-revalidate')",
    "$client.Headers.Add('Pragma', 'no-cache')",
    "$client.Headers.Add('Expires', '0')",
    "$client.Headers.Add('User-Agent', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) KembraUpdater')",
    "$client.DownloadFileAsync(",
    "[DateTime]::UtcNow.AddMinutes(5)",
    "$client.CancelAsync()",
    "$statusLabel.Text = $RetryingText",
    "& curl.exe --fail --connect-timeout 15 --max-time 180 -H 'Cache-Control: no-cache' -H 'Pragma: no-cache' `\n"
    "            -H 'Expires: 0' -L -s -S -o $tempFile $DownloadUrl",
    "$LASTEXITCODE -eq 0",
    "Get-AuthenticodeSignature -LiteralPath $TargetExe",
    "Get-AuthenticodeSignature -LiteralPath $tempFile",
    ".VersionInfo",
    "$installPackage = $true",
    "$downloadVersion -le $currentVersion",
    "$statusLabel.ForeColor = [System.Drawing.Color]::FromArgb(255, 100, 100)",
    "Start-Executable $tempFile",
    "[void]$program.WaitForExit(10000)",
    "Start-Sleep -Milliseconds 1000",
    "$bakFile = $TargetExe + '.old_bak'",
    "$attempt -le 15",
    "Rename-Item -LiteralPath $TargetExe",
    "Move-Item -LiteralPath $tempFile -Destination $TargetExe",
    "Move-Item -LiteralPath $bakFile -Destination $TargetExe",
    "Remove-Item -LiteralPath $bakFile",
    "Start-Sleep -Milliseconds 500",
    "$MyInvocation.MyCommand.Path",
]

# The security and recovery path, statement by statement, in the script's order. A statement that opens a block
# stands with the whole block (and its else, elseif, catch and finally parts); it must match the script's exactly,
# apart from indentation, blanks between tokens and comments.
PINNED = [
    ("a download counts only when it is larger than 102400 bytes", """
function Test-DownloadSize {
    return (Test-Path -LiteralPath $tempFile) -and ((Get-Item -LiteralPath $tempFile).Length -gt 102400)
}"""),
    ("the first attempt: cancelled at its deadline, else its size decides", """
if ($client.IsBusy) {
    $client.CancelAsync()
} elseif (Test-DownloadSize) {
    $downloadSuccess = $true
}"""),
    ("the second attempt: curl failing on an HTTP error, its exit code and the size decide", """
& curl.exe --fail --connect-timeout 15 --max-time 180 -H 'Cache-Control: no-cache' -H 'Pragma: no-cache' `
    -H 'Expires: 0' -L -s -S -o $tempFile $DownloadUrl
if ($LASTEXITCODE -eq 0 -and (Test-DownloadSize)) {
    $downloadSuccess = $true
}"""),
    ("verification: both signatures valid and by the same signer; the file name and the version decide the rest", """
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
}"""),
    ("failure end: the rejected download deleted, the error shown, the installed version started, exit code 1", """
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
}"""),
    ("installer: started with exit code 0, or the error, the installed version and exit code 1", """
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
}"""),
    ("backup: a stale one removed first, else a name of this run's own", """
$bakFile = $TargetExe + '.old_bak'
if (Test-Path -LiteralPath $bakFile) {
    Remove-Item -LiteralPath $bakFile -Force -ErrorAction SilentlyContinue
    if (Test-Path -LiteralPath $bakFile) {
        $bakFile = $TargetExe + '.' + [System.Guid]::NewGuid().ToString('N') + '.old_bak'
    }
}"""),
    ("replacement: 15 tries, each failed one moving the backup back when the executable is gone", """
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
}"""),
    ("replacement failed: the error, the installed version started, the download deleted, exit code 1", """
if (-not $replaced) {
    $progressBar.Visible = $false
    $statusLabel.Text = $FailedText
    [System.Windows.Forms.Application]::DoEvents()
    Show-UpdateError
    Start-InstalledVersion
    Remove-Item -LiteralPath $tempFile -Force -ErrorAction SilentlyContinue
    $form.Close()
    exit 1
}"""),
    ("after the replacement this run's backup is deleted", """
if (Test-Path -LiteralPath $bakFile) {
    Remove-Item -LiteralPath $bakFile -Force -ErrorAction SilentlyContinue
}"""),
]

# Every value the decision variables are given in the whole script, in order, and every exit code: nothing outside
# the pinned statements may change what they decide.
ASSIGNMENTS = {
    "downloadSuccess": ["$false", "$true", "$false", "$true", "$false", "$false", "$false", "$false", "$false"],
    "installPackage": ["$false", "$true"],
    "replaced": ["$false", "$true"],
    "bakFile": ["$TargetExe + '.old_bak'", "$TargetExe + '.' + [System.Guid]::NewGuid().ToString('N') + '.old_bak'"],
}
EXIT_CODES = ["1", "0", "1", "1"]

# Faults the check must see: (what, text of the template, its replacement, which occurrence or None for the only one).
MUTATIONS = [
    ("the signer thumbprints not compared",
     "$currentSignature.SignerCertificate.Thumbprint -ne $downloadSignature.SignerCertificate.Thumbprint", "$false",
     None),
    ("the running executable's thumbprint compared with itself",
     "-ne $downloadSignature.SignerCertificate.Thumbprint", "-ne $currentSignature.SignerCertificate.Thumbprint", None),
    ("the download's status not required to be Valid", "$downloadSignature.Status -ne 'Valid' -or", "$false -or",
     None),
    ("the download's signature read from the running executable",
     "$downloadSignature = Get-AuthenticodeSignature -LiteralPath $tempFile",
     "$downloadSignature = Get-AuthenticodeSignature -LiteralPath $TargetExe", None),
    ("a new build with another file name taken for the same executable",
     "$downloadInfo.OriginalFilename -ne $currentInfo.OriginalFilename",
     "$downloadInfo.OriginalFilename -eq $currentInfo.OriginalFilename", None),
    ("the same version accepted", "$downloadVersion -le $currentVersion", "$downloadVersion -lt $currentVersion", None),
    ("an error while verifying no longer rejects",
     "    } catch {\n        $downloadSuccess = $false\n    }\n}\n\nif (-not $downloadSuccess)",
     "    } catch {\n    }\n}\n\nif (-not $downloadSuccess)", None),
    ("a download accepted before the failure end",
     "\nif (-not $downloadSuccess) {\n    Remove-Item",
     "\n$downloadSuccess = $true\nif (-not $downloadSuccess) {\n    Remove-Item", None),
    ("the rejected download kept",
     "if (-not $downloadSuccess) {\n    Remove-Item -LiteralPath $tempFile -Force -ErrorAction SilentlyContinue\n",
     "if (-not $downloadSuccess) {\n", None),
    ("a file of exactly 102400 bytes accepted", "Length -gt 102400", "Length -ge 102400", None),
    ("curl's HTTP errors accepted", "& curl.exe --fail ", "& curl.exe ", None),
    ("curl's exit code ignored", "$LASTEXITCODE -eq 0 -and ", "", None),
    ("the failure end exits with 0", "exit 1", "exit 0", 0),
    ("a failed installer start exits with 0", "exit 1", "exit 0", 1),
    ("the replacement failure exits with 0", "exit 1", "exit 0", 2),
    ("a started installer exits with 1", "exit 0", "exit 1", None),
    ("the backup moved back while the executable still stands",
     "if ((Test-Path -LiteralPath $bakFile) -and -not (Test-Path -LiteralPath $TargetExe)) {",
     "if (-not ((Test-Path -LiteralPath $bakFile) -and -not (Test-Path -LiteralPath $TargetExe))) {", None),
    ("the backup moved back only when the executable stands",
     "-and -not (Test-Path -LiteralPath $TargetExe)) {", "-and (Test-Path -LiteralPath $TargetExe)) {", None),
    ("a stale backup kept",
     "    Remove-Item -LiteralPath $bakFile -Force -ErrorAction SilentlyContinue\n    if (Test-Path",
     "    if (Test-Path", None),
    ("no name of this run's own when the stale backup stays",
     "        $bakFile = $TargetExe + '.' + [System.Guid]::NewGuid().ToString('N') + '.old_bak'\n", "", None),
    ("the backup moved back from the fixed name",
     "Move-Item -LiteralPath $bakFile -Destination $TargetExe",
     "Move-Item -LiteralPath ($TargetExe + '.old_bak') -Destination $TargetExe", None),
    ("the fixed name deleted at the end, not this run's backup",
     "if (Test-Path -LiteralPath $bakFile) {\n    Remove-Item -LiteralPath $bakFile -Force",
     "if (Test-Path -LiteralPath ($TargetExe + '.old_bak')) {\n"
     "    Remove-Item -LiteralPath ($TargetExe + '.old_bak') -Force", 1),
    ("a replacement counted before the move",
     "        $replaced = $true\n    } catch {", "    } catch {\n        $replaced = $true", None),
    ("the download left after the replacement failed",
     "    Start-InstalledVersion\n    Remove-Item -LiteralPath $tempFile -Force -ErrorAction SilentlyContinue\n"
     "    $form.Close()\n    exit 1",
     "    Start-InstalledVersion\n    $form.Close()\n    exit 1", None),
]


def segments(text):
    """The text cut into ("code" | "string" | "comment", text) pieces, as PowerShell's tokenizer sees them here: a
    single-quoted string doubles its quote, a double-quoted one escapes with a backtick, '#' outside them comments to
    the end of the line."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "#":
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            out.append(("comment", text[i:end]))
            i = end
        elif c in "'\"":
            j = i + 1
            while j < len(text):
                if text[j] == c and text[j + 1:j + 2] == c:
                    j += 2
                elif text[j] == "`" and c == '"':
                    j += 2
                elif text[j] == c:
                    break
                else:
                    j += 1
            out.append(("string", text[i:j + 1]))
            i = j + 1
        else:
            j = i
            while j < len(text) and text[j] not in "#'\"":
                j += 1
            out.append(("code", text[i:j]))
            i = j
    return out


def code_only(text):
    """The text with string literals blanked and comments removed, so brackets and variables inside them do not
    count."""
    return "".join(piece if kind == "code" else piece[0] + " " * (len(piece) - 2) + piece[-1]
                   for kind, piece in segments(text) if kind != "comment")


def statements(text):
    """The text as lines of code to compare: comments gone, a line continued with a backtick joined to the next,
    blank lines dropped, indentation stripped and every run of blanks between tokens made one blank."""
    code = "".join(piece if kind == "string" else re.sub(r"[ \t]+", " ", re.sub(r"`[ \t]*\n[ \t]*", " ", piece))
                   for kind, piece in segments(text.replace("\r\n", "\n")) if kind != "comment")
    return [line.strip() for line in code.split("\n") if line.strip()]


def pinned_problems(lines):
    problems, position = [], 0
    for what, piece in PINNED:
        expected = statements(piece)
        starts = [i for i in range(position, len(lines)) if lines[i] == expected[0]]
        if not starts:
            problems.append(f"{what}: its first statement is not found after the one before: {expected[0]}")
            continue
        start = starts[0]
        actual = lines[start:start + len(expected)]
        differing = [(n, want, got) for n, (want, got) in enumerate(zip(expected, actual + [""] * len(expected)))
                     if want != got]
        if differing:
            number, want, got = differing[0]
            problems.append(f"{what}: its line {number + 1} is {got!r}, not {want!r}")
            position = start + 1
        else:
            position = start + len(expected)
    return problems


def decision_problems(lines):
    problems = []
    names = "|".join(ASSIGNMENTS)
    seen = {name.lower(): [] for name in ASSIGNMENTS}
    exits = []
    for line in lines:
        for match in re.finditer(r"\$(" + names + r")\s*[-+*/]?=(?!=)\s*([^;}]*?)\s*(?:$|[;}])", line, re.I):
            seen[match.group(1).lower()].append(match.group(2))
        exits += re.findall(r"\bexit\b *([^ ;}]*)", code_only(line), re.I)
    for name, values in ASSIGNMENTS.items():
        if seen[name.lower()] != values:
            problems.append(f"${name} is given {seen[name.lower()]} in the script, not {values}")
    if exits != EXIT_CODES:
        problems.append(f"the script exits with {exits}, not {EXIT_CODES}")
    return problems


def problems_of(text):
    failures = []

    if not text.startswith("# Kembra auto-updater\n"):
        failures.append("the first line is not the comment '# Kembra auto-updater'")
    head = text.splitlines()[1:10]
    expected_head = ["$PidToWait = {{PID_TO_WAIT}}", "$TargetExe = '{{TARGET_EXE}}'",
                     "$DownloadUrl = '{{DOWNLOAD_URL}}'", "$TitleText = '{{TITLE_TEXT}}'",
                     "$DownloadingText = '{{DOWNLOADING_TEXT}}'", "$RetryingText = '{{RETRYING_TEXT}}'",
                     "$InstallingText = '{{INSTALLING_TEXT}}'", "$FailedText = '{{FAILED_TEXT}}'"]
    if head[:8] != expected_head:
        failures.append(f"the parameters do not stand at the top in their order: {head[:8]}")
    for name in PLACEHOLDERS:
        if text.count("{{" + name + "}}") != 1:
            failures.append(f"placeholder {name} stands {text.count('{{' + name + '}}')} times")
    unknown = set(re.findall(r"\{\{([A-Z_]+)\}\}", text)) - set(PLACEHOLDERS)
    if unknown:
        failures.append(f"placeholders the builder does not fill: {sorted(unknown)}")

    code = code_only(text)
    pairs = {")": "(", "}": "{", "]": "["}
    stack = []
    for line_number, line in enumerate(code.splitlines(), 1):
        for c in line:
            if c in "({[":
                stack.append((c, line_number))
            elif c in pairs:
                if not stack or stack[-1][0] != pairs[c]:
                    failures.append(f"line {line_number}: '{c}' closes nothing it opened")
                    break
                stack.pop()
    failures += [f"line {n}: '{c}' is never closed" for c, n in stack]

    used = {v.lower() for v in re.findall(r"\$([A-Za-z_][A-Za-z0-9_]*)", code)}
    assigned = {v.lower() for v in re.findall(r"\$([A-Za-z_][A-Za-z0-9_]*)\s*=[^=]", code)}
    assigned |= {v.lower() for v in re.findall(r"\(\s*\$([A-Za-z_][A-Za-z0-9_]*)\s*=", code)}  # for ($x = ...)
    assigned |= {v.lower() for v in re.findall(r"function\s+[\w-]+\s*\(\[\w+\]\$(\w+)\)", code)}
    missing = sorted(used - assigned - AUTOMATIC)
    if missing:
        failures.append(f"variables read but never assigned: {missing}")

    for cmdlet in PATH_CMDLETS:
        for match in re.finditer(re.escape(cmdlet) + r"\b(.{0,13})", code):
            if not match.group(1).startswith(" -LiteralPath"):
                failures.append(f"{cmdlet} without -LiteralPath: {match.group(0)!r}")
    if "Start-Process" in code:
        failures.append("Start-Process resolves its path as a wildcard pattern; use Start-Executable")

    position = 0
    for step in STEPS:
        found = text.find(step, position)
        if found < 0:
            where = "anywhere" if step not in text else "after the step before it"
            failures.append(f"step not found {where}: {step}")
        else:
            position = found + len(step)

    lines = statements(text)
    return failures + pinned_problems(lines) + decision_problems(lines)


def mutation_problems(text):
    """Each fault of the table applied to the template alone: the check must report every one."""
    problems = []
    for what, old, new, occurrence in MUTATIONS:
        count = text.count(old)
        if (occurrence is None and count != 1) or (occurrence is not None and count <= occurrence):
            problems.append(f"the fault '{what}' no longer applies to the template ({count} places): mend the table")
            continue
        at = -1
        for _ in range((occurrence or 0) + 1):
            at = text.index(old, at + 1)
        if not problems_of(text[:at] + new + text[at + len(old):]):
            problems.append(f"the check misses the fault '{what}'")
    return problems


def main():
    text = open(sys.argv[1], encoding="ascii").read().replace("\r\n", "\n")
    failures = problems_of(text)
    if not failures:
        failures = mutation_problems(text)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(failures)} problem(s) in {sys.argv[1]}; {len(MUTATIONS)} faults tried")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
