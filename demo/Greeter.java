package demo;

// The demo application: greets whoever its arguments name.
public class Greeter {
    public static void main(String[] args) {
        String who = args.length > 0 ? String.join(" and ", args) : "nobody";
        System.out.println("Hello, " + who + "! Started by the launcher at "
                + System.getProperty("kelvor.app-path") + " with "
                + System.getProperty("demo.greeting.style", "no style") + ".");
    }
}
