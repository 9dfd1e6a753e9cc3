// Tells what the launcher handed over: each argument, the application-path property and the
// class path, one a line. An argument "exit=N" makes it exit with status N, an argument "throw"
// makes main end with an uncaught exception.
public class Hello {
    public static void main(String[] args) {
        int status = 0;
        for (String arg : args) {
            System.out.println("arg: " + arg);
            if (arg.equals("throw")) {
                throw new IllegalStateException("thrown by the application");
            }
            if (arg.startsWith("exit=")) {
                status = Integer.parseInt(arg.substring(5));
            }
        }
        System.out.println("app-path: " + System.getProperty("kelvor.app-path"));
        System.out.println("class-path: " + System.getProperty("java.class.path"));
        System.exit(status);
    }
}
