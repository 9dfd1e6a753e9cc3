// A small Swing application for the exit-time measurement: it shows a window titled
// "QuitProbe", prints "shown" once it is on screen, then after a moment prints "quit" and asks
// to quit (System.exit), as a user's Quit would.
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.Timer;

public class QuitProbe {
    public static void main(String[] args) throws Exception {
        SwingUtilities.invokeAndWait(() -> {
            JFrame frame = new JFrame("QuitProbe");
            frame.add(new JLabel("QuitProbe"));
            frame.setSize(200, 100);
            frame.setVisible(true);
            System.out.println("shown");
            Timer quit = new Timer(300, event -> {
                System.out.println("quit");
                System.out.flush();
                System.exit(0);
            });
            quit.setRepeats(false);
            quit.start();
        });
    }
}
