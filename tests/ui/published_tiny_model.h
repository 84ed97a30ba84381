#pragma once

// A tiny test GGUF model as a text-model catalogue entry, published by a loopback HTTPS
// server with a test CA (its own bytes, or others of the same size that fail its digest), and
// offered on a window's prompt page: selected, on the CPU, fetched from that server.

#include <cstdint>
#include <filesystem>
#include <string>

#include <QComboBox>

#include "core/generation/text_models.h"
#include "core/net/file_digest.h"
#include "named_widget.h"
#include "test_support/https_test_bed.h"
#include "test_support/runner_fixtures.h"
#include "ui/main_window.h"
#include "ui/pages/prompt_page.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"

namespace clipwise::test_support {

struct PublishedTinyModel {
    HttpsTestBed bed;
    std::string bytes;
    generation::TextModel model;

    // The model that answers every prompt with {"status":"ready"}, or another tiny model file.
    explicit PublishedTinyModel(const std::filesystem::path& file = CLIPWISE_TEST_TINY_GGUF)
        : bytes(read_bytes(file)) {
        model.model_id = "tiny-test";
        model.display_name = "Tiny test model";
        model.filename = "tiny-ready.gguf";
        model.url = bed.url(kPath);
        model.sha256 = net::sha256_hex(bytes);
        model.size_bytes = static_cast<std::int64_t>(bytes.size());
        model.license_name = "Apache-2.0";
        model.license_url = bed.url("/tiny/LICENSE");
        serve(Reply::bytes(bytes));
    }
    void serve(Reply reply) { bed.server.serve(kPath, std::move(reply)); }

    void offer(ui::MainWindow& window) const {
        ui::LocalGenerationPanel& page = *window.prompt_page()->generation;
        std::vector<generation::TextModel> offered = page.catalogue();
        offered.push_back(model);
        page.set_catalogue(offered);
        // It can only repeat its one answer, which no answer grammar allows.
        page.set_constrain_answers(false);
        named<QComboBox>(page, "cb_local_ai_model")
            ->setCurrentIndex(named<QComboBox>(page, "cb_local_ai_model")
                                  ->findData(QString::fromStdString(model.model_id)));
        named<QComboBox>(page, "cb_local_ai_device")
            ->setCurrentIndex(
                named<QComboBox>(page, "cb_local_ai_device")->findData(QStringLiteral("cpu")));
        generation::LocalAiEnvironment env = page.local_ai()->environment();
        env.downloads.hosts = HttpsTestBed::approval();
        env.downloads.trust = bed.trust;
        env.downloads.free_space = [](const std::filesystem::path&) {
            return std::uintmax_t{1} << 40;
        };
        page.local_ai()->set_environment(env);
    }

    static constexpr const char* kPath = "/tiny/resolve/main/tiny-ready.gguf";
};

}  // namespace clipwise::test_support
