// Pictures of the library sections and workspace views for review: library_screens <folder>.
// Seeds a data folder in a temporary home, opens each view in its states and saves light and
// dark PNGs. Run under xvfb-run.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "Cleanup/TerminologyStore.h"
#include "MainWindow/Library/UI/DictionaryInspectorModel.h"
#include "MainWindow/Library/UI/DictionarySectionModel.h"
#include "MainWindow/Library/UI/PeopleLibraryModel.h"
#include "MainWindow/Library/UI/TemplatesSectionModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"
#include "Meetings/Operations/Workspaces.h"
#include "ScreensPalette.h"
#include "Support/AppPaths.h"

#include "Support/UI/ApplicationPalette.h"
#include "TemporaryFolder.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

void settle(int ms = 350)
{
    QTest::qWait(ms);
}

bool save(QQuickWindow* window, const QString& folder, const QString& name)
{
    settle();
    const bool saved = window->grabWindow().save(folder + "/" + name + ".png");
    std::cout << (saved ? "saved " : "FAILED ") << name.toStdString() << '\n';
    return saved;
}

void useDarkPalette()
{
    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
}

QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (item->objectName() == objectName) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName)) return found;
    }
    return nullptr;
}

template <class T>
T* findModel(QQuickWindow* window, const char* objectName)
{
    auto* item = findItem(window->contentItem(), QString::fromLatin1(objectName));
    return item ? item->property("model").value<T*>() : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    TemporaryFolder home;
    Environment environment {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (home / "data").string()}},
                                             PlatformFolders::fromSystem({{"HOME", home.path().string()}}));
    RootApp root(paths, environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    root.launch();
    root.focus(AppWindowFocusPolicy::Kind::main);
    AppState& app = root.appState();
    (void)QTest::qWaitFor([&app] { return !app.workspaces().workspaces().empty(); }, 5'000);
    (void)app.createWorkspace("Client work", WorkspaceColor::teal);
    (void)app.createWorkspace("research team two", WorkspaceColor::purple);
    app.switchWorkspace(WorkspaceID::personal());

    QQuickWindow* window = root.scenes().openWindow(QStringLiteral("main"));
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::cerr << "the main window did not open\n";
        return 1;
    }
    auto* main = window->property("model").value<MainWindowModel*>();
    window->resize(1200, 760);
    bool ok = true;

    main->selectSection(QStringLiteral("dictionary"));
    settle(700);
    auto* dictionary = findModel<DictionarySectionModel>(window, "dictionary-section");
    if (!dictionary) {
        std::cerr << "no Dictionary section\n";
        return 1;
    }
    ok &= save(window, out, "dictionary-empty-light");
    const DictionaryEntryDraft seeds[] = {
        {"Kubernetes", "cooper netties\nkuber nettis\ncube and eighties", true},
        {"Tallyhollow", "tally hollow\ntally hallow", true},
        {"Ngozi Okonjo", "in gozi\nen gosi okonjo\nngozi okon joe\nnobody okonjo\nin goes he\nen-gozi", true},
        {"OKR", "okay are\no k r", false},
        {"Postgres", "post gress", true},
    };
    for (const auto& seed : seeds) (void)QCoro::waitFor(dictionary->store()->create(seed));
    dictionary->reload();
    settle(500);

    auto* templates = static_cast<TemplatesSectionModel*>(nullptr);
    for (const QString& look : {QStringLiteral("light"), QStringLiteral("dark")}) {
        if (look == QStringLiteral("dark")) useDarkPalette();
        main->selectSection(QStringLiteral("dictionary"));
        settle(600);
        dictionary = findModel<DictionarySectionModel>(window, "dictionary-section");
        if (!dictionary) return 1;
        ok &= save(window, out, "dictionary-table-" + look);
        const auto kube = dictionary->rows()->termID(0);
        dictionary->selectRow(kube);
        settle();
        ok &= save(window, out, "dictionary-inspector-" + look);
        if (auto* inspector = findModel<DictionaryInspectorModel>(window, "dictionary-inspector")) {
            inspector->setCorrectForm(QStringLiteral("Tallyhollow"));
            inspector->setSpellings(QStringLiteral("cooper netties\ntally hollow"));
            ok &= save(window, out, "dictionary-inspector-conflict-" + look);
            inspector->setCorrectForm(QStringLiteral("Kubernetes"));
            inspector->setSpellings(QStringLiteral("cooper netties\nkuber nettis\ncube and eighties"));
        }
        dictionary->beginAdd();
        settle();
        ok &= save(window, out, "dictionary-add-" + look);
        dictionary->cancelAdd();
        dictionary->requestDelete(kube);
        ok &= save(window, out, "dictionary-delete-confirmation-" + look);
        dictionary->dismissDelete();
        dictionary->setSearchText(QStringLiteral("zzz"));
        ok &= save(window, out, "dictionary-no-match-" + look);
        dictionary->setSearchText({});

        main->selectSection(QStringLiteral("templates"));
        settle(800);
        templates = findModel<TemplatesSectionModel>(window, "templates-section");
        if (!templates) {
            std::cerr << "no Templates section\n";
            return 1;
        }
        ok &= save(window, out, "templates-table-" + look);
        templates->selectRow(QStringLiteral("general"));
        settle();
        ok &= save(window, out, "templates-inspector-built-in-" + look);
        templates->duplicate(QStringLiteral("general"));
        settle(800);
        ok &= save(window, out, "templates-inspector-copy-" + look);
        templates->beginAdd();
        settle();
        ok &= save(window, out, "templates-add-" + look);
        templates->cancelAdd();
        window->resize(820, 760);
        settle();
        ok &= save(window, out, "templates-narrow-" + look);
        window->resize(1200, 760);

        main->selectSection(QStringLiteral("people"));
        settle(600);
        ok &= save(window, out, "people-off-" + look);
        app.peopleLibrary().beginExport();
        if (auto* sheet = app.peopleLibrary().exportSheet()) {
            sheet->setName(QStringLiteral("Ada Lovelace"));
            sheet->exportPerson();
            (void)QTest::qWaitFor([sheet] { return !sheet->isExporting(); }, 5'000);
        }
        ok &= save(window, out, "people-export-nothing-" + look);
        if (auto* sheet = app.peopleLibrary().exportSheet()) sheet->cancel();

        main->selectSection(QStringLiteral("home"));
        settle();
        main->beginNewWorkspace();
        if (auto* editor = main->workspaceEditor()) {
            editor->setName(QStringLiteral("Acme launch"));
            editor->chooseColor(QStringLiteral("coral"));
        }
        ok &= save(window, out, "workspace-new-sheet-" + look);
        main->cancelWorkspaceEditor();

        if (auto* switcher = findItem(window->contentItem(), QStringLiteral("workspace-switcher"))) {
            QMetaObject::invokeMethod(switcher, "clicked");
            ok &= save(window, out, "workspace-switcher-menu-" + look);
            QTest::keyClick(window, Qt::Key_Escape);
        }

        auto manage = root.scenes().openScene(QStringLiteral("workspaces"));
        if (manage && QTest::qWaitForWindowExposed(*manage)) {
            auto* model = (*manage)->property("model").value<ManageWorkspacesModel*>();
            settle(600);
            ok &= save(*manage, out, "manage-workspaces-" + look);
            const auto rows = model->rows();
            const QString client = rows.size() > 1 ? rows[1].toMap().value(QStringLiteral("id")).toString() : QString();
            model->select(client);
            model->rename(client);
            (*manage)->resize(400, 560);
            ok &= save(*manage, out, "manage-workspaces-rename-" + look);
            if (model->editor()) model->editor()->cancel();
            // The footer's Delete button, clicked where a person would click it.
            QQuickItem* remove = findItem((*manage)->contentItem(), QStringLiteral("workspace-remove"));
            if (remove) {
                settle();
                QTest::mouseClick(*manage, Qt::LeftButton, {},
                                  remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
            }
            ok &= remove && QTest::qWaitFor([model] { return model->removalOpen(); }, 2'000);
            ok &= save(*manage, out, "workspace-removal-choose-" + look);
            model->setRemovalDeletes(true);
            model->continueRemoval();
            model->setRemovalConfirmed(true);
            ok &= save(*manage, out, "workspace-removal-confirm-" + look);
            model->cancelRemoval();
            (*manage)->close();
        }
        window->requestActivate();
        settle();
    }
    return ok ? 0 : 1;
}
