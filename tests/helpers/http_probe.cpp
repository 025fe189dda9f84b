// Test helper: drives the platform client in one process, step by step, and prints one UTF-8 JSON line per step.
//
//   http_probe.exe STEP... where each STEP is one of
//     pins-builtin                 SetPins(BuildDefaultPins())
//     pins-server                  FetchServerPins()                      -> {"fetched": bool}
//     pins-none                    SetPins({})
//     find HOST                    FindPinsForHost                        -> {"pattern": ..., "pins": [...]} or null
//     home URL                     the configuration record's homeUrl
//     header NAME VALUE            a default header of the probe's client
//     get URL | put URL BODY TYPE | post URL BODY TYPE | send METHOD URL BODY TYPE
//                                  -> {"status", "ok", "error", "body"}
//     shared-get URL               the same through GetSharedHttpClient
//     verify HOST PORT             VerifyHostPinsCached                   -> {"verified": bool}
//     content BASE LINKID TOKEN    GetContentData                         -> {"record": {...} or null, "errorOut"}
//     link LINK                    ParseSchemeArgs, then the configuration record's content fields
//                                  -> {"ok", "error", "homeUrl", "contentType", "contentUrl", "watermarkText",
//                                      "customPageJs"}
//
// A step that ends the process (the fatal-error report) leaves the lines of the earlier steps printed.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/content_link.h"
#include "app/text_utils.h"
#include "platform/cert_pinning.h"
#include "platform/content_api.h"
#include "platform/http_client.h"
#include "platform/server_pins.h"
#include "tests/helpers/helper_output.h"

namespace {

// Bodies are bytes: anything that is not UTF-8 shows as U+FFFD rather than failing the line.
void PrintJsonLine(const nlohmann::json& value) {
    helper::PrintLine(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json ResponseJson(const std::string& step, const HttpResponse& response) {
    return {{"step", step}, {"status", response.status}, {"ok", response.ok}, {"error", response.error},
            {"body", response.body}};
}

class Steps {
public:
    Steps(int argc, wchar_t** argv) : args(argv + 1, argv + argc) {}

    int Run() {
        while (next < args.size()) {
            const std::wstring step = Take();
            if (!RunStep(step)) {
                PrintJsonLine({{"step", WideToUtf8(step)}, {"usage", "unknown step or missing arguments"}});
                return 2;
            }
        }
        return 0;
    }

private:
    std::wstring Take() { return next < args.size() ? args[next++] : std::wstring(); }
    bool Has(std::size_t count) const { return args.size() - next >= count; }

    bool RunStep(const std::wstring& step) {
        const std::string name = WideToUtf8(step);
        if (step == L"pins-builtin") {
            SetPins(BuildDefaultPins());
            PrintJsonLine({{"step", name}});
        } else if (step == L"pins-none") {
            SetPins({});
            PrintJsonLine({{"step", name}});
        } else if (step == L"pins-server") {
            PrintJsonLine({{"step", name}, {"fetched", FetchServerPins()}});
        } else if (step == L"find" && Has(1)) {
            const std::optional<PinRule> rule = FindPinsForHost(Take());
            nlohmann::json result = nullptr;
            if (rule) result = {{"pattern", WideToUtf8(rule->hostPattern)}, {"pins", rule->pins}};
            PrintJsonLine({{"step", name}, {"rule", result}});
        } else if (step == L"home" && Has(1)) {
            GetAppConfig()->homeUrl = Take();
            PrintJsonLine({{"step", name}});
        } else if (step == L"header" && Has(2)) {
            const std::wstring header = Take();
            client.SetDefaultHeader(header, Take());
            PrintJsonLine({{"step", name}});
        } else if (step == L"get" && Has(1)) {
            PrintJsonLine(ResponseJson(name, client.Get(Take())));
        } else if ((step == L"put" || step == L"post") && Has(3)) {
            const std::wstring url = Take();
            const std::string body = WideToUtf8(Take());
            const std::wstring type = Take();
            const HttpResponse response = step == L"put" ? client.Put(url, body, type) : client.Post(url, body, type);
            PrintJsonLine(ResponseJson(name, response));
        } else if (step == L"send" && Has(4)) {
            const std::wstring method = Take();
            const std::wstring url = Take();
            const std::string body = WideToUtf8(Take());
            PrintJsonLine(ResponseJson(name, client.SendRequest(method, url, body, Take())));
        } else if (step == L"shared-get" && Has(1)) {
            PrintJsonLine(ResponseJson(name, GetSharedHttpClient()->Get(Take())));
        } else if (step == L"verify" && Has(2)) {
            const std::wstring host = Take();
            const auto port = static_cast<std::uint16_t>(std::wcstoul(Take().c_str(), nullptr, 10));
            PrintJsonLine({{"step", name}, {"verified", VerifyHostPinsCached(host, port)}});
        } else if (step == L"content" && Has(3)) {
            const std::wstring base = Take();
            const std::string linkId = WideToUtf8(Take());
            const std::string token = WideToUtf8(Take());
            std::string errorOut;
            const std::optional<ContentData> record = GetContentData(base, linkId, token, &errorOut);
            nlohmann::json result = nullptr;
            if (record)
                result = {{"type", record->type}, {"url", record->url}, {"videoUrl", record->videoUrl},
                          {"watermark", record->watermark}, {"id", record->id}};
            PrintJsonLine({{"step", name}, {"record", result}, {"errorOut", errorOut}});
        } else if (step == L"link" && Has(1)) {
            std::string error;
            const bool ok = ParseSchemeArgs(Take(), error);
            const AppConfig& config = *GetAppConfig();
            PrintJsonLine({{"step", name}, {"ok", ok}, {"error", error}, {"homeUrl", WideToUtf8(config.homeUrl)},
                           {"contentType", WideToUtf8(config.contentType)},
                           {"contentUrl", WideToUtf8(config.contentUrl)},
                           {"watermarkText", WideToUtf8(config.watermarkText)},
                           {"customPageJs", WideToUtf8(config.customPageJs)}});
        } else {
            return false;
        }
        return true;
    }

    std::vector<std::wstring> args;
    std::size_t next = 0;
    HttpClient client;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Steps steps(argc, argv);
    return steps.Run();
}
