#!/usr/bin/env python3
"""Static checks of the updater script's template (updater/updater_script.ps1), which cannot be run on the build
machines (no Windows PowerShell): brackets balance outside strings and comments, every variable it reads is assigned
by it (or is one of PowerShell's own), each placeholder stands once and where the builder expects it, the file cmdlets
take literal paths, and the steps come in their order.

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


def code_only(text):
    """The text with string literals and comments blanked, so brackets and variables inside them do not count."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "#":
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        if c in "'\"":
            j = i + 1
            while j < len(text):
                if text[j] == c and text[j + 1:j + 2] == c:
                    j += 2
                    continue
                if text[j] == "`" and c == '"':
                    j += 2
                    continue
                if text[j] == c:
                    break
                j += 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def main():
    text = open(sys.argv[1], encoding="ascii").read()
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

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(failures)} problem(s) in {sys.argv[1]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
