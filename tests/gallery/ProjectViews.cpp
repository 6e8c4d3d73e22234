// Views of the projects section: host rows (listening with git facts, not answering, commented
// out, a PHP pool problem, a PHP notice), folder rows, a host's PHP menu, and the project wizard's
// two forms with an inline problem; also right to left. And the rows' tooltips, which name a path.
#include "LHGallery.h"

#include "app/LHMainWindowViews.h"
#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectOperations.h"
#include "app/projects/LHProjectWizard.h"
#include "app/projects/LHProjectsSection.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHStrings.h"
#include "testmain/LHProjectsFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QVBoxLayout>

using namespace LHProjectsFakes;

namespace {

// Builds the view with make. For right to left it first switches the application's layout
// direction, so every widget takes that direction as it is constructed, and switches it back to
// left to right when the view is destroyed. With rightToLeft false it only calls make and leaves
// the direction alone.
QWidget* withDirection(QWidget* (*make)(), bool rightToLeft)
{
    if (!rightToLeft)
        return make();
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* view = make();
    QObject::connect(view, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return view;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folder first, which is the part of the path before its last slash, so
    // "/a/b/c" creates "/a/b". If the file cannot be opened, nothing is written and nothing is
    // reported.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Writes only .git/HEAD and .git/config. This gives the folder a branch and an origin remote, with
// no objects or commits. For example, branch "main" writes "ref: refs/heads/main".
void writeGit(const QString& folder, const QByteArray& branch, const QByteArray& remote)
{
    writeFile(folder + QStringLiteral("/.git/HEAD"), "ref: refs/heads/" + branch + "\n");
    writeFile(folder + QStringLiteral("/.git/config"), "[remote \"origin\"]\n\turl = " + remote + "\n");
}

QWidget* makeSection()
{
    // Both fakes must live as long as the panel, so they are allocated here and freed in the
    // panel's destroyed handler below.
    auto* stack = new Stack;
    auto* facts = new Facts;
    // The bundled 8.2 plus two core packages, each keyed by its socket. The blog host on 4002
    // points at the 8.3 socket and the api host on 4003 at the 8.4 socket, so the problem and the
    // notice set below land on those two rows.
    facts->setInstallations(version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled),
                            {{QStringLiteral("/tmp/norba-php83.sock"), version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage)},
                             {QStringLiteral("/tmp/norba-php84.sock"), version(QStringLiteral("8.4.2"), LHPhpVersion::CorePackage)}});
    facts->setProblem(QStringLiteral("8.3"), QStringLiteral("php-fpm 8.3 did not start"));
    facts->setNotice(QStringLiteral("8.4"), QStringLiteral("still served by Homebrew"));
    // Only shop, blog, legacy-crm, api and intranet get a host block below. The others, including
    // the name with angle brackets, stay plain folder rows.
    for (const char* name : {"shop", "blog", "legacy-crm", "api", "intranet", "sandbox", "Client <Site>"})
        stack->makeProject(QString::fromLatin1(name));
    writeGit(stack->project(QStringLiteral("shop")), "main", "https://github.com/acme/shop.git");
    writeGit(stack->project(QStringLiteral("api")), "feature/payments", "git@gitlab.example.org:acme/api.git");
    // Port 80 serves the stack's own www folder. Only 4002 and 4003 name a socket, and 4005 passes
    // an empty socket together with the extra true flag.
    const QString text = hostBlock(80, stack->root() + QStringLiteral("/www"))
                         + hostBlock(4001, stack->project(QStringLiteral("shop")))
                         + hostBlock(4002, stack->project(QStringLiteral("blog")), QStringLiteral("/tmp/norba-php83.sock"))
                         + hostBlock(4003, stack->project(QStringLiteral("api")), QStringLiteral("/tmp/norba-php84.sock"))
                         + hostBlock(4004, stack->project(QStringLiteral("intranet")))
                         + hostBlock(4005, stack->project(QStringLiteral("legacy-crm")), {}, true);

    auto* panel = new QWidget;
    panel->resize(660, 470);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 8, 22, 8);
    column->setSpacing(8);
    auto* summary = new LHTextLabel(LHTheme::fontSmall(), LHTheme::textMuted());
    // Keeping its own text direction and trailing alignment lets the summary sit at the heading's
    // end in either layout direction.
    summary->setAlignment(Qt::AlignTrailing);
    summary->setKeepsOwnTextDirection(true);
    column->addWidget(new LHSectionHeading(LHLocalized(QStringLiteral("section.projects")), summary));

    auto* section = new LHProjectsSection(panel);
    // Only 80, 4001, 4002 and 4003 are passed in the port list, so 4004 and 4005 are treated
    // differently from those four. The loader and the summary label are both set before reloadNow,
    // so the first load fills the rows and the summary together.
    section->list().setHostsLoader([text] { return hosts(text, {80, 4001, 4002, 4003}, true); });
    section->setSummaryLabel(summary);
    column->addWidget(section->rowsView());
    section->reloadNow();
    column->addStretch(1);
    // Facts is deleted before Stack, which is the reverse of the order in which they were created.
    QObject::connect(panel, &QObject::destroyed, [stack, facts] {
        delete facts;
        delete stack;
    });
    return panel;
}

// The PHP menu of a host served by a core package of the same release as the built-in PHP: one
// check mark, on the package.
QWidget* makePhpMenu()
{
    Stack stack;
    Facts facts;
    // The package is the same release, 8.2.20, as the bundled PHP but has its own prefix. The
    // host's socket maps to this package, so the menu has to tell the two apart.
    LHPhpVersionPtr package = version(QStringLiteral("8.2.20"), LHPhpVersion::CorePackage);
    package->setPrefix(QStringLiteral("/stack/php/8.2"));
    facts.setInstallations(version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled),
                           {{QStringLiteral("/tmp/norba-php82.sock"), package},
                            {QStringLiteral("/tmp/norba-php83.sock"), version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage)}});
    stack.makeProject(QStringLiteral("shop"));
    const QString text = hostBlock(4002, stack.project(QStringLiteral("shop")), QStringLiteral("/tmp/norba-php82.sock"));
    // value(0) takes the single parsed host, or a default-constructed one if the text yields no
    // host.
    LHVHostRowView row(hosts(text, {4002}).value(0));
    return row.phpMenu();
}

LHProjectWizard* makeWizard(const QString& folder)
{
    // The fake services are installed only around construction and the wait below: two versions to
    // choose from, and a beep that does nothing.
    LHProjectWizard::Services services;
    services.availablePhp = [] {
        return LHPhpVersionList{version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled),
                                version(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage)};
    };
    services.beep = [] {};
    LHProjectWizard::Services::setForTesting(services);
    auto* wizard = new LHProjectWizard(nullptr, folder);
    QDeadlineTimer deadline(5000);
    // An empty folder means the new-project form. For it the loop spins the event loop in 10 ms
    // slices until the PHP versions are loaded or 5 seconds pass. An existing folder skips the
    // wait entirely.
    while (folder.isEmpty() && !wizard->phpVersionsLoaded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Cleared only after the wait, so a load that completes during the loop still sees the fake
    // services.
    LHProjectWizard::Services::setForTesting({});
    return wizard;
}

QWidget* makeNewProjectWizard()
{
    // Each call deletes the previous Stack before making a new one, so only one exists at a time
    // and the last stays until exit. Its "shop" project is what makes the typed name already
    // taken.
    static Stack* stack = nullptr;
    delete stack;
    stack = new Stack;
    stack->makeProject(QStringLiteral("shop"));
    LHProjectWizard* wizard = makeWizard({});
    wizard->nameField()->setText(QStringLiteral("shop"));
    wizard->summaryField()->setText(QStringLiteral("The shop's new storefront"));
    wizard->repoField()->setText(QStringLiteral("https://github.com/acme/shop.git"));
    wizard->create();  // the name is taken: the problem shows at the name field
    wizard->fitToScreen();
    return wizard;
}

QWidget* makeExistingFolderWizard()
{
    static Stack* stack = nullptr;
    delete stack;
    stack = new Stack;
    stack->makeProject(QStringLiteral("legacy-crm"));
    // A non-empty folder selects the existing-folder form. Port 80 is then rejected by assign, as
    // the trailing comment says.
    LHProjectWizard* wizard = makeWizard(QStringLiteral("legacy-crm"));
    wizard->portField()->setText(QStringLiteral("80"));
    wizard->assign();  // outside the project range
    wizard->fitToScreen();
    return wizard;
}

// A tooltip as Qt shows one: a label in the tooltip colours, with the tip's margin, indent and
// alignment, as wide as its text.
QLabel* tipLabel(const QString& text)
{
    auto* tip = new QLabel;
    tip->setForegroundRole(QPalette::ToolTipText);
    tip->setBackgroundRole(QPalette::ToolTipBase);
    tip->setAutoFillBackground(true);
    // The margin is one pixel more than the style's tooltip frame width, taken for this label.
    tip->setMargin(1 + tip->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, tip));
    tip->setFrameStyle(QFrame::Box | QFrame::Plain);
    tip->setAlignment(Qt::AlignLeft);
    tip->setIndent(1);
    // Wrapping is turned on only when the text might be rich text. A plain path stays on one line,
    // so the label is as wide as its text.
    tip->setWordWrap(Qt::mightBeRichText(text));
    tip->setText(text);
    return tip;
}

// A host row and a folder row of the stack's own projects folder, each with the tooltip it shows
// under it, and the folder's open button's tooltip: the paths and the address keep their order in
// every language.
QWidget* makeRowTooltips()
{
    auto* facts = new Facts;
    // No extra installations, only the bundled PHP. Facts is freed when the panel is destroyed.
    facts->setInstallations(version(QStringLiteral("8.2.20"), LHPhpVersion::Bundled), {});
    const QString projects = QStringLiteral("/Applications/NORBA/norbafiles/www/projects");
    const QString text = hostBlock(4001, projects + QStringLiteral("/shop"));

    auto* panel = new QWidget;
    panel->resize(660, 300);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 12, 22, 12);
    column->setSpacing(6);
    // The tooltip is read from the row itself and repeated in a label below it, so the picture
    // shows the tooltip's text without hovering.
    auto* host = new LHVHostRowView(hosts(text, {4001}).value(0));
    host->setFixedHeight(30);
    column->addWidget(host);
    column->addWidget(tipLabel(host->toolTip()), 0, Qt::AlignLeading);
    // The folder row points at the same projects path as the host above, so both tooltips name it.
    auto* folder = new LHFolderRowView(QStringLiteral("demo"), projects);
    folder->setFixedHeight(30);
    column->addSpacing(10);
    column->addWidget(folder);
    column->addWidget(tipLabel(folder->toolTip()), 0, Qt::AlignLeading);
    column->addWidget(tipLabel(folder->openButton()->toolTip()), 0, Qt::AlignLeading);
    column->addStretch(1);
    QObject::connect(panel, &QObject::destroyed, [facts] { delete facts; });
    return panel;
}

}  // namespace

LH_GALLERY_VIEW("project-row-tooltips", makeRowTooltips);
// The left-to-right views also go through withDirection, but with false it changes nothing.
LH_GALLERY_VIEW("projects-section", [] { return withDirection(makeSection, false); });
LH_GALLERY_VIEW("projects-section-rtl", [] { return withDirection(makeSection, true); });
LH_GALLERY_VIEW("vhost-php-menu", makePhpMenu);
LH_GALLERY_VIEW("vhost-php-menu-rtl", [] { return withDirection(makePhpMenu, true); });
LH_GALLERY_VIEW("project-wizard-new", [] { return withDirection(makeNewProjectWizard, false); });
LH_GALLERY_VIEW("project-wizard-new-rtl", [] { return withDirection(makeNewProjectWizard, true); });
// On a short screen the form scrolls and the buttons stay below it.
LH_GALLERY_VIEW("project-wizard-new-short-screen", [] {
    return withDirection(
        [] {
            // makeNewProjectWizard has already fitted the wizard to its first screen. After the
            // move to the short screen it is fitted again, so the size follows the short screen.
            QWidget* wizard = makeNewProjectWizard();
            wizard->setScreen(LHGallery::shortScreen());
            // The cast holds because makeNewProjectWizard always returns the LHProjectWizard it
            // made.
            static_cast<LHProjectWizard*>(wizard)->fitToScreen();
            return wizard;
        },
        false);
});
LH_GALLERY_VIEW("project-wizard-existing", [] { return withDirection(makeExistingFolderWizard, false); });
