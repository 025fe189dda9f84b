#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <string>

#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

// The edition file the build was configured from (editions/<edition>.json in the source tree).
nlohmann::json LoadEditionFile() {
    const std::optional<nlohmann::json> values = TryParseJson(ReadWholeFile(ORVEL_EDITION_FILE));
    return values ? *values : nlohmann::json();
}

std::string Stored(const ScrambledText& text) {
    return std::string(reinterpret_cast<const char*>(text.data), text.size);
}

}  // namespace

TEST(Edition, ScrambledValuesRevealToTheEditionFile) {
    const nlohmann::json values = LoadEditionFile();
    ASSERT_TRUE(values.is_object()) << "cannot read " << ORVEL_EDITION_FILE;

    const struct {
        const char* key;
        const ScrambledText& text;
    } cases[] = {
        {"api_user_agent", edition::kApiUserAgent},
        {"pin_api_header_value", edition::kPinApiHeaderValue},
        {"diagnostic_scramble_key", edition::kDiagnosticScrambleKey},
        {"os_version_module", edition::kOsVersionModule},
        {"os_version_routine", edition::kOsVersionRoutine},
        {"custom_script_endpoint", edition::kCustomScriptEndpoint},
        {"content_endpoint_path", edition::kContentEndpointPath},
        {"content_form_key_token", edition::kContentFormKeyToken},
        {"content_form_key_link_id", edition::kContentFormKeyLinkId},
        {"content_wrapper_key", edition::kContentWrapperKey},
        {"content_key_type", edition::kContentKeyType},
        {"content_key_url", edition::kContentKeyUrl},
        {"content_key_video_url", edition::kContentKeyVideoUrl},
        {"content_key_watermark", edition::kContentKeyWatermark},
        {"content_key_id", edition::kContentKeyId},
        {"pin_endpoint", edition::kPinEndpoint},
        {"builtin_pin_host_pattern", edition::kBuiltinPinHostPattern},
        {"version_endpoint", edition::kVersionEndpoint},
        {"version_path", edition::kVersionPath},
        {"browser_arguments_head", edition::kBrowserArgumentsHead},
        {"init_start_address", edition::kInitStartAddress},
        {"init_home_address", edition::kInitHomeAddress},
        {"home_reset_value", edition::kHomeResetValue},
        {"runtime_installer_address", edition::kRuntimeInstallerAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(values.contains(c.key));
        const std::string expected = values.at(c.key).get<std::string>();
        EXPECT_EQ(RevealText(c.text), expected);
        EXPECT_EQ(RevealWide(c.text), std::wstring(expected.begin(), expected.end()));
        EXPECT_NE(Stored(c.text), expected);
    }

    const nlohmann::json& pins = values.at("builtin_pins");
    ASSERT_EQ(pins.size(), edition::kBuiltinPins.size());
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(RevealText(edition::kBuiltinPins[i]), pins.at(i).get<std::string>()) << "pin " << i;
    }
}

TEST(Edition, LinkKeyRevealsToThe32BytesOfTheEditionFile) {
    const nlohmann::json values = LoadEditionFile();
    ASSERT_TRUE(values.is_object()) << "cannot read " << ORVEL_EDITION_FILE;
    const ByteVector expected = Base64Decode(values.at("link_key_base64").get<std::string>());
    ASSERT_EQ(expected.size(), 32u);

    ASSERT_EQ(edition::kLinkKey.size, 32u);
    unsigned char key[32] = {};
    RevealInto(edition::kLinkKey, key);
    EXPECT_EQ(ByteVector(key, key + 32), expected);
    // The stored bytes are not the key itself.
    EXPECT_NE(ByteVector(edition::kLinkKey.data, edition::kLinkKey.data + 32), expected);
}
